// Records shared by the package's tests.
#pragma once

#include <chrono>

#include "logbook/qso/qso.h"

namespace karvex::qso::testdata {

// At builds a UTC instant from its parts.
inline Time At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  using namespace std::chrono;
  // Out-of-range parts are not rejected but carry over: day 31 of April gives 1 May, and hour 24
  // gives midnight of the next day. The month must be 1 to 12 for that to hold.
  return Time{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// FullQSO sets every field, each text to "v-" and its column name, each number
// to a distinct value, so that a field read into or written from the wrong
// column shows up.
inline QSO FullQSO() {
  QSO q;
// The two literals are joined by the compiler, so the second argument must be a string literal:
// KX_TEXT(band, "band") stores "v-band". The value follows the column name, not the member name.
#define KX_TEXT(member, column) q.member = "v-" column
  // Already in the form NormaliseCallsign gives, trimmed and upper case, so a write that
  // normalises the callsign leaves it as it is; a lower-case value would come back changed.
  q.callsign = "V-CALLSIGN";
  // 789000 microseconds are .789 s, whole milliseconds, so a text form with three decimals holds
  // the instant exactly.
  q.qso_date = At(2024, 5, 1, 12, 34, 56, 789000);
  // About five minutes after the start and on the same day, so that a mix-up of start and end
  // shows in the time alone.
  q.qso_date_off = At(2024, 5, 1, 12, 40, 1, 250000);
  KX_TEXT(band, "band");
  KX_TEXT(band_rx, "band_rx");
  KX_TEXT(mode, "mode");
  KX_TEXT(submode, "submode");
  // The two frequencies differ by 1000, enough to tell them apart if one is read for the other.
  q.freq_hz = 14074000;
  q.freq_rx_hz = 14075000;
  KX_TEXT(rst_sent, "rst_sent");
  KX_TEXT(rst_rcvd, "rst_rcvd");
  KX_TEXT(name, "name");
  KX_TEXT(qth, "qth");
  KX_TEXT(address, "address");
  KX_TEXT(email, "email");
  KX_TEXT(web, "web");
  KX_TEXT(grid, "grid");
  KX_TEXT(gridsquare_ext, "gridsquare_ext");
  KX_TEXT(vucc_grids, "vucc_grids");
  KX_TEXT(country, "country");
  KX_TEXT(state, "state");
  KX_TEXT(cnty, "cnty");
  // Differs from my_dxcc below (291), as the zones here (14 and 28) differ from my_cq_zone and
  // my_itu_zone (5 and 8): a swap of the two stations' columns shows.
  q.dxcc = 230;
  KX_TEXT(cont, "cont");
  q.cqz = 14;
  q.ituz = 28;
  KX_TEXT(iota, "iota");
  KX_TEXT(sota_ref, "sota_ref");
  KX_TEXT(pota_ref, "pota_ref");
  q.age = 61;
  // Halves, quarters and eighths have an exact binary form, so these coordinates can be compared
  // with plain equality.
  q.lat = 50.5;
  q.lon = 7.25;
  KX_TEXT(rig, "rig");
  KX_TEXT(ant, "ant");
  // The status and date texts from here on are no real codes or dates. They serve a check that
  // text is carried unchanged, not one that interprets it.
  KX_TEXT(qsl_sent, "qsl_sent");
  KX_TEXT(qsl_rcvd, "qsl_rcvd");
  KX_TEXT(qsl_sent_date, "qsl_sent_date");
  KX_TEXT(qsl_rcvd_date, "qsl_rcvd_date");
  KX_TEXT(qsl_via, "qsl_via");
  KX_TEXT(qsl_msg, "qsl_msg");
  KX_TEXT(qslmsg_rcvd, "qslmsg_rcvd");
  KX_TEXT(lotw_sent, "lotw_sent");
  KX_TEXT(lotw_rcvd, "lotw_rcvd");
  KX_TEXT(lotw_sent_date, "lotw_sent_date");
  KX_TEXT(lotw_rcvd_date, "lotw_rcvd_date");
  KX_TEXT(eqsl_sent, "eqsl_sent");
  KX_TEXT(eqsl_rcvd, "eqsl_rcvd");
  KX_TEXT(eqsl_sent_date, "eqsl_sent_date");
  KX_TEXT(eqsl_rcvd_date, "eqsl_rcvd_date");
  KX_TEXT(clublog_qso_upload_date, "clublog_qso_upload_date");
  KX_TEXT(clublog_qso_upload_status, "clublog_qso_upload_status");
  KX_TEXT(hrdlog_qso_upload_date, "hrdlog_qso_upload_date");
  KX_TEXT(hrdlog_qso_upload_status, "hrdlog_qso_upload_status");
  KX_TEXT(qrzcom_qso_upload_date, "qrzcom_qso_upload_date");
  // Being something other than "Y", this value leaves the contact among the candidates of
  // ListUploadCandidates for this column.
  KX_TEXT(qrzcom_qso_upload_status, "qrzcom_qso_upload_status");
  KX_TEXT(qrzcom_qso_download_date, "qrzcom_qso_download_date");
  KX_TEXT(qrzcom_qso_download_status, "qrzcom_qso_download_status");
  KX_TEXT(contest_id, "contest_id");
  q.srx = 17;
  q.stx = 42;
  KX_TEXT(srx_string, "srx_string");
  KX_TEXT(stx_string, "stx_string");
  // Here, and for operator_ and class_ below, the member is named differently from its column; the
  // value is built from the column, here "v-check".
  KX_TEXT(check_field, "check");
  KX_TEXT(precedence, "precedence");
  KX_TEXT(arrl_sect, "arrl_sect");
  KX_TEXT(prop_mode, "prop_mode");
  KX_TEXT(sat_name, "sat_name");
  KX_TEXT(sat_mode, "sat_mode");
  q.ant_az = 123.5;
  q.ant_el = 12.75;
  KX_TEXT(ant_path, "ant_path");
  KX_TEXT(station_callsign, "station_callsign");
  KX_TEXT(operator_, "operator");
  KX_TEXT(my_grid, "my_grid");
  KX_TEXT(my_gridsquare_ext, "my_gridsquare_ext");
  KX_TEXT(my_country, "my_country");
  KX_TEXT(my_state, "my_state");
  KX_TEXT(my_cnty, "my_cnty");
  KX_TEXT(my_iota, "my_iota");
  KX_TEXT(my_sota_ref, "my_sota_ref");
  KX_TEXT(my_pota_ref, "my_pota_ref");
  q.my_dxcc = 291;
  q.my_cq_zone = 5;
  q.my_itu_zone = 8;
  // The one negative number of the record, so that a lost sign shows up.
  q.my_lat = -33.875;
  q.my_lon = 151.125;
  KX_TEXT(my_street, "my_street");
  KX_TEXT(my_city, "my_city");
  KX_TEXT(my_postal_code, "my_postal_code");
  KX_TEXT(my_rig, "my_rig");
  KX_TEXT(my_antenna, "my_antenna");
  q.tx_pwr = 100;
  KX_TEXT(comment, "comment");
  KX_TEXT(notes, "notes");
  KX_TEXT(sig, "sig");
  KX_TEXT(sig_info, "sig_info");
  KX_TEXT(my_sig, "my_sig");
  KX_TEXT(my_sig_info, "my_sig_info");
  KX_TEXT(wwff_ref, "wwff_ref");
  KX_TEXT(my_wwff_ref, "my_wwff_ref");
  q.distance = 5432.5;
  q.rx_pwr = 400;
  q.a_index = 7;
  // Unlike the other fractions of the record, 2.33 has no exact binary form, so a conversion that
  // drops digits on the way shows here.
  q.k_index = 2.33;
  q.sfi = 155.5;
  KX_TEXT(skcc, "skcc");
  KX_TEXT(fists, "fists");
  KX_TEXT(ten_ten, "ten_ten");
  KX_TEXT(contacted_op, "contacted_op");
  KX_TEXT(eq_call, "eq_call");
  KX_TEXT(pfx, "pfx");
  KX_TEXT(my_name, "my_name");
  KX_TEXT(class_, "class");
  KX_TEXT(darc_dok, "darc_dok");
  KX_TEXT(my_darc_dok, "my_darc_dok");
  KX_TEXT(region, "region");
  KX_TEXT(silent_key, "silent_key");
  KX_TEXT(swl, "swl");
  KX_TEXT(qso_complete, "qso_complete");
  KX_TEXT(qso_random, "qso_random");
  KX_TEXT(credit_granted, "credit_granted");
  KX_TEXT(credit_submitted, "credit_submitted");
  KX_TEXT(my_arrl_sect, "my_arrl_sect");
  KX_TEXT(my_vucc_grids, "my_vucc_grids");
#undef KX_TEXT
  // Two entries, so that keeping just one of them shows. The value "123" is text made of digits:
  // it must come back as text, not as a number.
  q.extras = Extras{{"APP_KARVEX_QUEUEID", "q-1"}, {"MY_FISTS", "123"}};
  return q;
}

}  // namespace karvex::qso::testdata
