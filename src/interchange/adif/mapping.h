// The contact fields that travel in ADIF under a plain rule, in the order the
// writer puts them: each with its ADIF name, the member that holds it, how the
// reader takes it in and, for decimals, how many digits the writer keeps.
// CALL, the date and time fields, BAND, BAND_RX, MODE, SUBMODE, FREQ and
// FREQ_RX have rules of their own and are not here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logbook/qso/qso.h"

namespace karvex::adif::detail {

enum class ReadRule {
  Unchanged,  // text exactly as read, blanks included
  Upper,      // text upper-cased, not trimmed
  Integer,    // signed decimal integer; kept only when it reads
  Decimal,    // floating-point number; kept only when it reads
};

struct PlainField {
  std::string_view adif;  // upper case
  ReadRule rule;
  std::string qso::QSO::* text = nullptr;
  std::optional<std::int64_t> qso::QSO::* integer = nullptr;
  std::optional<double> qso::QSO::* decimal = nullptr;
  int decimals = 0;  // digits after the point when written
};

constexpr PlainField Text(std::string_view adif, std::string qso::QSO::* m) {
  return {adif, ReadRule::Unchanged, m};
}
constexpr PlainField Upper(std::string_view adif, std::string qso::QSO::* m) {
  return {adif, ReadRule::Upper, m};
}
constexpr PlainField Int(std::string_view adif, std::optional<std::int64_t> qso::QSO::* m) {
  return {adif, ReadRule::Integer, nullptr, m};
}
constexpr PlainField Real(std::string_view adif, std::optional<double> qso::QSO::* m, int decimals) {
  return {adif, ReadRule::Decimal, nullptr, nullptr, m, decimals};
}

using Q = qso::QSO;

// clang-format off
inline constexpr std::array kPlainFields{
    Text("RST_SENT", &Q::rst_sent), Text("RST_RCVD", &Q::rst_rcvd), Text("NAME", &Q::name),
    Text("QTH", &Q::qth), Text("ADDRESS", &Q::address), Text("EMAIL", &Q::email),
    Text("WEB", &Q::web), Upper("GRIDSQUARE", &Q::grid), Upper("GRIDSQUARE_EXT", &Q::gridsquare_ext),
    Upper("VUCC_GRIDS", &Q::vucc_grids), Text("COUNTRY", &Q::country), Upper("STATE", &Q::state),
    Text("CNTY", &Q::cnty), Int("DXCC", &Q::dxcc), Upper("CONT", &Q::cont), Int("CQZ", &Q::cqz),
    Int("ITUZ", &Q::ituz), Upper("IOTA", &Q::iota), Upper("SOTA_REF", &Q::sota_ref),
    Upper("POTA_REF", &Q::pota_ref), Int("AGE", &Q::age), Real("LAT", &Q::lat, 6),
    Real("LON", &Q::lon, 6), Text("RIG", &Q::rig), Text("ANT", &Q::ant),

    Text("QSL_SENT", &Q::qsl_sent), Text("QSL_RCVD", &Q::qsl_rcvd),
    Text("QSLSDATE", &Q::qsl_sent_date), Text("QSLRDATE", &Q::qsl_rcvd_date),
    Text("QSL_VIA", &Q::qsl_via), Text("QSLMSG", &Q::qsl_msg), Text("QSLMSG_RCVD", &Q::qslmsg_rcvd),
    Text("LOTW_QSL_SENT", &Q::lotw_sent), Text("LOTW_QSL_RCVD", &Q::lotw_rcvd),
    Text("LOTW_QSLSDATE", &Q::lotw_sent_date), Text("LOTW_QSLRDATE", &Q::lotw_rcvd_date),
    Text("EQSL_QSL_SENT", &Q::eqsl_sent), Text("EQSL_QSL_RCVD", &Q::eqsl_rcvd),
    Text("EQSL_QSLSDATE", &Q::eqsl_sent_date), Text("EQSL_QSLRDATE", &Q::eqsl_rcvd_date),
    Text("CLUBLOG_QSO_UPLOAD_DATE", &Q::clublog_qso_upload_date),
    Text("CLUBLOG_QSO_UPLOAD_STATUS", &Q::clublog_qso_upload_status),
    Text("HRDLOG_QSO_UPLOAD_DATE", &Q::hrdlog_qso_upload_date),
    Text("HRDLOG_QSO_UPLOAD_STATUS", &Q::hrdlog_qso_upload_status),
    Text("QRZCOM_QSO_UPLOAD_DATE", &Q::qrzcom_qso_upload_date),
    Text("QRZCOM_QSO_UPLOAD_STATUS", &Q::qrzcom_qso_upload_status),
    Text("QRZCOM_QSO_DOWNLOAD_DATE", &Q::qrzcom_qso_download_date),
    Text("QRZCOM_QSO_DOWNLOAD_STATUS", &Q::qrzcom_qso_download_status),

    Text("CONTEST_ID", &Q::contest_id), Int("SRX", &Q::srx), Int("STX", &Q::stx),
    Text("SRX_STRING", &Q::srx_string), Text("STX_STRING", &Q::stx_string),
    Text("CHECK", &Q::check_field), Text("PRECEDENCE", &Q::precedence),
    Upper("ARRL_SECT", &Q::arrl_sect), Upper("PROP_MODE", &Q::prop_mode),
    Upper("SAT_NAME", &Q::sat_name), Text("SAT_MODE", &Q::sat_mode),
    Real("ANT_AZ", &Q::ant_az, 1), Real("ANT_EL", &Q::ant_el, 1), Upper("ANT_PATH", &Q::ant_path),

    Upper("STATION_CALLSIGN", &Q::station_callsign), Upper("OPERATOR", &Q::operator_),
    Upper("MY_GRIDSQUARE", &Q::my_grid), Upper("MY_GRIDSQUARE_EXT", &Q::my_gridsquare_ext),
    Text("MY_COUNTRY", &Q::my_country), Upper("MY_STATE", &Q::my_state),
    Text("MY_CNTY", &Q::my_cnty), Upper("MY_IOTA", &Q::my_iota),
    Upper("MY_SOTA_REF", &Q::my_sota_ref), Upper("MY_POTA_REF", &Q::my_pota_ref),
    Int("MY_DXCC", &Q::my_dxcc), Int("MY_CQ_ZONE", &Q::my_cq_zone),
    Int("MY_ITU_ZONE", &Q::my_itu_zone), Real("MY_LAT", &Q::my_lat, 6),
    Real("MY_LON", &Q::my_lon, 6), Text("MY_STREET", &Q::my_street), Text("MY_CITY", &Q::my_city),
    Text("MY_POSTAL_CODE", &Q::my_postal_code), Text("MY_RIG", &Q::my_rig),
    Text("MY_ANTENNA", &Q::my_antenna), Real("TX_PWR", &Q::tx_pwr, 1),

    Text("COMMENT", &Q::comment), Text("NOTES", &Q::notes), Text("SIG", &Q::sig),
    Text("SIG_INFO", &Q::sig_info), Text("MY_SIG", &Q::my_sig), Text("MY_SIG_INFO", &Q::my_sig_info),
    Upper("WWFF_REF", &Q::wwff_ref), Upper("MY_WWFF_REF", &Q::my_wwff_ref),
    Real("DISTANCE", &Q::distance, 1), Real("RX_PWR", &Q::rx_pwr, 1),
    Real("A_INDEX", &Q::a_index, 0), Real("K_INDEX", &Q::k_index, 0), Real("SFI", &Q::sfi, 0),
    Text("SKCC", &Q::skcc), Text("FISTS", &Q::fists), Text("TEN_TEN", &Q::ten_ten),
    Upper("CONTACTED_OP", &Q::contacted_op), Upper("EQ_CALL", &Q::eq_call), Upper("PFX", &Q::pfx),
    Text("MY_NAME", &Q::my_name), Text("CLASS", &Q::class_), Text("DARC_DOK", &Q::darc_dok),
    Text("MY_DARC_DOK", &Q::my_darc_dok), Text("REGION", &Q::region),
    Upper("SILENT_KEY", &Q::silent_key), Upper("SWL", &Q::swl), Text("QSO_COMPLETE", &Q::qso_complete),
    Upper("QSO_RANDOM", &Q::qso_random), Text("CREDIT_GRANTED", &Q::credit_granted),
    Text("CREDIT_SUBMITTED", &Q::credit_submitted), Upper("MY_ARRL_SECT", &Q::my_arrl_sect),
    Upper("MY_VUCC_GRIDS", &Q::my_vucc_grids),
};
// clang-format on

// 126 fields have a contact field of their own; 11 of them have their own rules.
static_assert(kPlainFields.size() == 115);

}  // namespace karvex::adif::detail
