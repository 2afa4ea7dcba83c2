// The logbook contact: one row of table qso and the record the whole program
// passes around (the page as JSON, ADIF import and export, uploads, awards).
//
// The 129 members stand in column order: id, the 125 columns every insert and
// full update writes, then award_refs, created_at and updated_at. Members are
// named after their columns, with three exceptions forced by C++ or by what
// they hold: `class_` (column class), `operator_` (column operator) and
// `extras` (column extras_json, held decoded as a map).
//
// Value conventions:
//   - text: the empty string means "not set";
//   - optional numbers: std::nullopt means absent, a present 0 is a value;
//   - times: UTC instants; kZeroTime (0001-01-01T00:00:00Z) means "not set".
//     Note that a default-constructed Time is 1970, not the zero instant:
//     always start from kZeroTime.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace karvex::qso {

// Time is an instant in UTC. Microseconds hold any fraction the page sends
// and still reach back to year 1 (nanoseconds would not).
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// kZeroTime is year 1, January 1, 00:00:00 UTC: a time that is not set.
inline constexpr Time kZeroTime{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

inline bool IsZero(Time t) { return t == kZeroTime; }

// Extras maps upper-case ADIF field names without a column of their own (and
// the program's own APP_KARVEX_* fields) to their values. std::map keeps the
// keys in ascending byte order, the order they are stored in.
using Extras = std::map<std::string, std::string>;

struct QSO {
  std::int64_t id = 0;                                // 0: not stored yet
  std::string callsign;                               // trimmed, upper case when stored
  Time qso_date = kZeroTime;                          // start of the contact
  Time qso_date_off = kZeroTime;                      // end of the contact
  std::string band;
  std::string band_rx;
  std::string mode;
  std::string submode;
  std::optional<std::int64_t> freq_hz;
  std::optional<std::int64_t> freq_rx_hz;
  std::string rst_sent;
  std::string rst_rcvd;
  std::string name;
  std::string qth;
  std::string address;
  std::string email;
  std::string web;
  std::string grid;
  std::string gridsquare_ext;
  std::string vucc_grids;
  std::string country;
  std::string state;
  std::string cnty;
  std::optional<std::int64_t> dxcc;
  std::string cont;
  std::optional<std::int64_t> cqz;
  std::optional<std::int64_t> ituz;
  std::string iota;
  std::string sota_ref;
  std::string pota_ref;
  std::optional<std::int64_t> age;
  std::optional<double> lat;
  std::optional<double> lon;
  std::string rig;
  std::string ant;
  std::string qsl_sent;
  std::string qsl_rcvd;
  std::string qsl_sent_date;
  std::string qsl_rcvd_date;
  std::string qsl_via;
  std::string qsl_msg;
  std::string qslmsg_rcvd;
  std::string lotw_sent;
  std::string lotw_rcvd;
  std::string lotw_sent_date;
  std::string lotw_rcvd_date;
  std::string eqsl_sent;
  std::string eqsl_rcvd;
  std::string eqsl_sent_date;
  std::string eqsl_rcvd_date;
  std::string clublog_qso_upload_date;
  std::string clublog_qso_upload_status;
  std::string hrdlog_qso_upload_date;
  std::string hrdlog_qso_upload_status;
  std::string qrzcom_qso_upload_date;
  std::string qrzcom_qso_upload_status;
  std::string qrzcom_qso_download_date;
  std::string qrzcom_qso_download_status;
  std::string contest_id;
  std::optional<std::int64_t> srx;
  std::optional<std::int64_t> stx;
  std::string srx_string;
  std::string stx_string;
  std::string check_field;                            // JSON "check"
  std::string precedence;
  std::string arrl_sect;
  std::string prop_mode;
  std::string sat_name;
  std::string sat_mode;
  std::optional<double> ant_az;
  std::optional<double> ant_el;
  std::string ant_path;
  std::string station_callsign;
  std::string operator_;                              // column "operator"
  std::string my_grid;
  std::string my_gridsquare_ext;
  std::string my_country;
  std::string my_state;
  std::string my_cnty;
  std::string my_iota;
  std::string my_sota_ref;
  std::string my_pota_ref;
  std::optional<std::int64_t> my_dxcc;
  std::optional<std::int64_t> my_cq_zone;
  std::optional<std::int64_t> my_itu_zone;
  std::optional<double> my_lat;
  std::optional<double> my_lon;
  std::string my_street;
  std::string my_city;
  std::string my_postal_code;
  std::string my_rig;
  std::string my_antenna;
  std::optional<double> tx_pwr;
  std::string comment;
  std::string notes;
  std::string sig;
  std::string sig_info;
  std::string my_sig;
  std::string my_sig_info;
  std::string wwff_ref;
  std::string my_wwff_ref;
  std::optional<double> distance;
  std::optional<double> rx_pwr;
  std::optional<double> a_index;
  std::optional<double> k_index;
  std::optional<double> sfi;
  std::string skcc;
  std::string fists;
  std::string ten_ten;
  std::string contacted_op;
  std::string eq_call;
  std::string pfx;
  std::string my_name;
  std::string class_;                                 // column "class"
  std::string darc_dok;
  std::string my_darc_dok;
  std::string region;
  std::string silent_key;
  std::string swl;
  std::string qso_complete;
  std::string qso_random;
  std::string credit_granted;
  std::string credit_submitted;
  std::string my_arrl_sect;
  std::string my_vucc_grids;
  std::optional<Extras> extras;                       // column extras_json, JSON "extras"
  std::string award_refs;                             // JSON object text keyed by award code
  Time created_at = kZeroTime;                        // stamped by the store
  Time updated_at = kZeroTime;                        // stamped by the store

  bool operator==(const QSO&) const = default;
};

// MergeNonZero lays every set field of `src` over `dst`: empty strings,
// absent numbers, zero instants, id 0 and a missing extras map leave `dst`'s
// value; a present 0 overwrites. Extras are merged key by key (keys only
// `dst` has stay).
void MergeNonZero(QSO& dst, const QSO& src);

// ---- Time texts. ------------------------------------------------------------

// FormatTimestamp gives the stored form of an instant: UTC, exactly three
// digits of milliseconds (cut, not rounded) and "Z", e.g.
// "2024-05-01T13:07:09.250Z" — the form of the table's strftime default.
std::string FormatTimestamp(Time t);
// TimestampChars writes the same text into `buf` (no allocation) and gives a
// view of it.
inline constexpr std::size_t kTimestampSize = 24;
std::string_view TimestampChars(Time t, std::array<char, kTimestampSize>& buf);

// parseTimeLoose reads a stored time. Accepted, all as UTC clock time:
// "2024-05-01T13:07:09.250Z", "2024-05-01T13:07:09Z" (any fraction before the
// Z) and "2024-05-01 13:07:09" (any fraction, no zone). Anything else, the
// empty text included, gives kZeroTime; it never fails.
Time parseTimeLoose(std::string_view text);

// FormatRFC3339 gives the JSON form of an instant: UTC with "Z", the fraction
// cut after its last non-zero digit ("2024-05-01T13:07:09.25Z",
// "0001-01-01T00:00:00Z").
std::string FormatRFC3339(Time t);

// ParseRFC3339 reads any RFC 3339 time ("Z" or a numeric offset, any
// fraction) into a UTC instant; std::nullopt when the text is not one.
std::optional<Time> ParseRFC3339(std::string_view text);

// ---- Extras. ----------------------------------------------------------------

// encodeExtras gives the column text: compact JSON with the keys in ascending
// byte order; std::nullopt (NULL) for a missing or empty map.
std::optional<std::string> encodeExtras(const std::optional<Extras>& extras);

// decodeExtras reads the column text: NULL, "" or anything that is not a JSON
// object of strings gives no map (no error); "{}" gives an empty map.
std::optional<Extras> decodeExtras(const std::optional<std::string>& text);

// ---- JSON form. -------------------------------------------------------------
// Members in record order under the column names ("check" and "extras" for
// check_field and extras_json). Every member except id, callsign, qso_date,
// band, mode, created_at and updated_at is left out when not set; times are
// never left out (an unset qso_date_off is "0001-01-01T00:00:00Z").
// Reading accepts any RFC 3339 time and converts it to UTC; members that are
// missing or null stay unset. A malformed member throws nlohmann's exception
// type (the page bridge turns it into an error text).
void to_json(nlohmann::json& j, const QSO& q);
void to_json(nlohmann::ordered_json& j, const QSO& q);

// AppendJSON appends the same JSON form to `out`, written straight into text
// without a JSON tree (for pages of contacts): the same members in the same
// order and the same text that to_json and a dump give, valid UTF-8 whatever
// the texts hold (U+FFFD in place of bytes that are not).
void AppendJSON(std::string& out, const QSO& q);
void from_json(const nlohmann::json& j, QSO& q);
void from_json(const nlohmann::ordered_json& j, QSO& q);

}  // namespace karvex::qso
