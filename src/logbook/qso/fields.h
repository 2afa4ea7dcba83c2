// The record's field table: one entry per column of table qso, in record
// order, pointing at the QSO member that holds it. Every generic walk over a
// record (the value list, the row reader, the JSON form, MergeNonZero) goes
// through this one table, so a column is added in one place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "logbook/qso/qso.h"

namespace karvex::qso::detail {

using Member = std::variant<std::int64_t QSO::*, std::string QSO::*, Time QSO::*,
                            std::optional<std::int64_t> QSO::*, std::optional<double> QSO::*,
                            std::optional<Extras> QSO::*>;

// One table entry, tying a database column and a JSON name to the QSO member that holds the value.
// The member is a pointer to member, not a value, so one constant table serves every record: a
// walk visits the variant to learn the type and applies the pointer to the record at hand. The
// order of entries matters as well, because the written range below is given by index.
struct Field {
  // The name as it stands in table qso. It can differ from the C++ member where that would be a
  // keyword: column "operator" is held by operator_, and "class" by class_.
  std::string_view column;
  // The name in the JSON form. It equals the column name except in two entries: column
  // "check_field" appears as "check", and "extras_json" as "extras". Code that handles JSON must
  // therefore use this name and not the column.
  std::string_view json;
  // The variant's alternative follows from the type of the member named in the entry, so changing
  // a member's type in QSO also changes which branch a visitor takes. A member of a type outside
  // the six in Member does not compile here until that type is added there.
  Member member;
  // Required fields cannot be NULL in a row and are always in the JSON form.
  bool required = false;
};

// Must equal the number of entries in kFields. One entry too many does not compile; one too few
// would leave the last element with empty names and a null member pointer, which the assertion on
// "updated_at" below turns into a compile error.
inline constexpr std::size_t kFieldCount = 129;
// Fields 1..125 are what every insert and full update writes.
inline constexpr std::size_t kFirstWritten = 1;
// Covers callsign, at index 1, up to and including extras_json, at index 125. Outside the range
// lie id at 0 and the last three entries, award_refs, created_at and updated_at, at 126 to 128. A
// new column placed before extras_json needs both this count and kFieldCount raised by one; if
// only kFieldCount is raised, index 125 holds the entry before extras_json and the first assertion
// below fails. A column added after extras_json stays out of the range and raises kFieldCount
// alone.
inline constexpr std::size_t kWrittenCount = 125;

// clang-format off
inline constexpr std::array<Field, kFieldCount> kFields{{
    {"id", "id", &QSO::id, true},
    {"callsign", "callsign", &QSO::callsign, true},
    {"qso_date", "qso_date", &QSO::qso_date, true},
    {"qso_date_off", "qso_date_off", &QSO::qso_date_off},
    {"band", "band", &QSO::band, true},
    {"band_rx", "band_rx", &QSO::band_rx},
    {"mode", "mode", &QSO::mode, true},
    {"submode", "submode", &QSO::submode},
    {"freq_hz", "freq_hz", &QSO::freq_hz},
    {"freq_rx_hz", "freq_rx_hz", &QSO::freq_rx_hz},
    {"rst_sent", "rst_sent", &QSO::rst_sent},
    {"rst_rcvd", "rst_rcvd", &QSO::rst_rcvd},
    {"name", "name", &QSO::name},
    {"qth", "qth", &QSO::qth},
    {"address", "address", &QSO::address},
    {"email", "email", &QSO::email},
    {"web", "web", &QSO::web},
    {"grid", "grid", &QSO::grid},
    {"gridsquare_ext", "gridsquare_ext", &QSO::gridsquare_ext},
    {"vucc_grids", "vucc_grids", &QSO::vucc_grids},
    {"country", "country", &QSO::country},
    {"state", "state", &QSO::state},
    {"cnty", "cnty", &QSO::cnty},
    {"dxcc", "dxcc", &QSO::dxcc},
    {"cont", "cont", &QSO::cont},
    {"cqz", "cqz", &QSO::cqz},
    {"ituz", "ituz", &QSO::ituz},
    {"iota", "iota", &QSO::iota},
    {"sota_ref", "sota_ref", &QSO::sota_ref},
    {"pota_ref", "pota_ref", &QSO::pota_ref},
    {"age", "age", &QSO::age},
    {"lat", "lat", &QSO::lat},
    {"lon", "lon", &QSO::lon},
    {"rig", "rig", &QSO::rig},
    {"ant", "ant", &QSO::ant},
    {"qsl_sent", "qsl_sent", &QSO::qsl_sent},
    {"qsl_rcvd", "qsl_rcvd", &QSO::qsl_rcvd},
    {"qsl_sent_date", "qsl_sent_date", &QSO::qsl_sent_date},
    {"qsl_rcvd_date", "qsl_rcvd_date", &QSO::qsl_rcvd_date},
    {"qsl_via", "qsl_via", &QSO::qsl_via},
    {"qsl_msg", "qsl_msg", &QSO::qsl_msg},
    {"qslmsg_rcvd", "qslmsg_rcvd", &QSO::qslmsg_rcvd},
    {"lotw_sent", "lotw_sent", &QSO::lotw_sent},
    {"lotw_rcvd", "lotw_rcvd", &QSO::lotw_rcvd},
    {"lotw_sent_date", "lotw_sent_date", &QSO::lotw_sent_date},
    {"lotw_rcvd_date", "lotw_rcvd_date", &QSO::lotw_rcvd_date},
    {"eqsl_sent", "eqsl_sent", &QSO::eqsl_sent},
    {"eqsl_rcvd", "eqsl_rcvd", &QSO::eqsl_rcvd},
    {"eqsl_sent_date", "eqsl_sent_date", &QSO::eqsl_sent_date},
    {"eqsl_rcvd_date", "eqsl_rcvd_date", &QSO::eqsl_rcvd_date},
    {"clublog_qso_upload_date", "clublog_qso_upload_date", &QSO::clublog_qso_upload_date},
    {"clublog_qso_upload_status", "clublog_qso_upload_status", &QSO::clublog_qso_upload_status},
    {"hrdlog_qso_upload_date", "hrdlog_qso_upload_date", &QSO::hrdlog_qso_upload_date},
    {"hrdlog_qso_upload_status", "hrdlog_qso_upload_status", &QSO::hrdlog_qso_upload_status},
    {"qrzcom_qso_upload_date", "qrzcom_qso_upload_date", &QSO::qrzcom_qso_upload_date},
    {"qrzcom_qso_upload_status", "qrzcom_qso_upload_status", &QSO::qrzcom_qso_upload_status},
    {"qrzcom_qso_download_date", "qrzcom_qso_download_date", &QSO::qrzcom_qso_download_date},
    {"qrzcom_qso_download_status", "qrzcom_qso_download_status", &QSO::qrzcom_qso_download_status},
    {"contest_id", "contest_id", &QSO::contest_id},
    {"srx", "srx", &QSO::srx},
    {"stx", "stx", &QSO::stx},
    {"srx_string", "srx_string", &QSO::srx_string},
    {"stx_string", "stx_string", &QSO::stx_string},
    {"check_field", "check", &QSO::check_field},
    {"precedence", "precedence", &QSO::precedence},
    {"arrl_sect", "arrl_sect", &QSO::arrl_sect},
    {"prop_mode", "prop_mode", &QSO::prop_mode},
    {"sat_name", "sat_name", &QSO::sat_name},
    {"sat_mode", "sat_mode", &QSO::sat_mode},
    {"ant_az", "ant_az", &QSO::ant_az},
    {"ant_el", "ant_el", &QSO::ant_el},
    {"ant_path", "ant_path", &QSO::ant_path},
    {"station_callsign", "station_callsign", &QSO::station_callsign},
    {"operator", "operator", &QSO::operator_},
    {"my_grid", "my_grid", &QSO::my_grid},
    {"my_gridsquare_ext", "my_gridsquare_ext", &QSO::my_gridsquare_ext},
    {"my_country", "my_country", &QSO::my_country},
    {"my_state", "my_state", &QSO::my_state},
    {"my_cnty", "my_cnty", &QSO::my_cnty},
    {"my_iota", "my_iota", &QSO::my_iota},
    {"my_sota_ref", "my_sota_ref", &QSO::my_sota_ref},
    {"my_pota_ref", "my_pota_ref", &QSO::my_pota_ref},
    {"my_dxcc", "my_dxcc", &QSO::my_dxcc},
    {"my_cq_zone", "my_cq_zone", &QSO::my_cq_zone},
    {"my_itu_zone", "my_itu_zone", &QSO::my_itu_zone},
    {"my_lat", "my_lat", &QSO::my_lat},
    {"my_lon", "my_lon", &QSO::my_lon},
    {"my_street", "my_street", &QSO::my_street},
    {"my_city", "my_city", &QSO::my_city},
    {"my_postal_code", "my_postal_code", &QSO::my_postal_code},
    {"my_rig", "my_rig", &QSO::my_rig},
    {"my_antenna", "my_antenna", &QSO::my_antenna},
    {"tx_pwr", "tx_pwr", &QSO::tx_pwr},
    {"comment", "comment", &QSO::comment},
    {"notes", "notes", &QSO::notes},
    {"sig", "sig", &QSO::sig},
    {"sig_info", "sig_info", &QSO::sig_info},
    {"my_sig", "my_sig", &QSO::my_sig},
    {"my_sig_info", "my_sig_info", &QSO::my_sig_info},
    {"wwff_ref", "wwff_ref", &QSO::wwff_ref},
    {"my_wwff_ref", "my_wwff_ref", &QSO::my_wwff_ref},
    {"distance", "distance", &QSO::distance},
    {"rx_pwr", "rx_pwr", &QSO::rx_pwr},
    {"a_index", "a_index", &QSO::a_index},
    {"k_index", "k_index", &QSO::k_index},
    {"sfi", "sfi", &QSO::sfi},
    {"skcc", "skcc", &QSO::skcc},
    {"fists", "fists", &QSO::fists},
    {"ten_ten", "ten_ten", &QSO::ten_ten},
    {"contacted_op", "contacted_op", &QSO::contacted_op},
    {"eq_call", "eq_call", &QSO::eq_call},
    {"pfx", "pfx", &QSO::pfx},
    {"my_name", "my_name", &QSO::my_name},
    {"class", "class", &QSO::class_},
    {"darc_dok", "darc_dok", &QSO::darc_dok},
    {"my_darc_dok", "my_darc_dok", &QSO::my_darc_dok},
    {"region", "region", &QSO::region},
    {"silent_key", "silent_key", &QSO::silent_key},
    {"swl", "swl", &QSO::swl},
    {"qso_complete", "qso_complete", &QSO::qso_complete},
    {"qso_random", "qso_random", &QSO::qso_random},
    {"credit_granted", "credit_granted", &QSO::credit_granted},
    {"credit_submitted", "credit_submitted", &QSO::credit_submitted},
    {"my_arrl_sect", "my_arrl_sect", &QSO::my_arrl_sect},
    {"my_vucc_grids", "my_vucc_grids", &QSO::my_vucc_grids},
    {"extras_json", "extras", &QSO::extras},
    {"award_refs", "award_refs", &QSO::award_refs},
    {"created_at", "created_at", &QSO::created_at, true},
    {"updated_at", "updated_at", &QSO::updated_at, true},
}};
// clang-format on

static_assert(kFields[kFirstWritten + kWrittenCount - 1].column == "extras_json");
// Index 128 has to be the final entry. This catches a kFieldCount larger than the list, where the
// last element would have an empty column name, and also an entry appended after updated_at.
static_assert(kFields[kFieldCount - 1].column == "updated_at");
// Pins the start of the written range, so putting a column ahead of callsign, or between it and
// qso_date, stops the build. The three assertions check only these four positions: two entries
// swapped in the middle of the table still compile, so their order has to be kept by hand.
static_assert(kFields[kFirstWritten].column == "callsign" && kFields[kFirstWritten + 1].column == "qso_date");

}  // namespace karvex::qso::detail
