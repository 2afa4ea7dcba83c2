/*
 * Assembles the field catalogue at compile time from one row list per category and answers lookups
 * by name. The groups hold just a name and a kind; Def adds the category and derives the flags,
 * and BuildCatalogue joins the groups into one array. ByName indexes that array with pointers into
 * it, and FindField and IsStandardField go through this index. IsValidFieldName checks spelling
 * alone and does not consult the catalogue, so an application's own field names can pass it.
 */
#include "interchange/adif/fields.h"

#include <array>
#include <string>
#include <unordered_map>

#include "base/text.h"

namespace karvex::adif {
namespace {

// Fields that have no contact field of their own: they travel in the extras.
constexpr std::string_view kNotPromoted[] = {
    "NAME_INTL", "QTH_INTL", "ADDRESS_INTL", "COUNTRY_INTL", "CNTY_ALT", "IOTA_ISLAND_ID",
    "ALTITUDE", "RIG_INTL", "GUEST_OP", "OWNER_CALLSIGN", "USACA_COUNTIES", "SIG_INTL",
    "SIG_INFO_INTL", "FORCE_INIT", "MAX_BURSTS", "MS_SHOWER", "NR_BURSTS", "NR_PINGS",
    "QSL_SENT_VIA", "QSL_RCVD_VIA", "QSLMSG_INTL", "EQSL_AG", "DCL_QSL_SENT", "DCL_QSL_RCVD",
    "DCL_QSLSDATE", "DCL_QSLRDATE", "HAMLOGEU_QSO_UPLOAD_DATE", "HAMLOGEU_QSO_UPLOAD_STATUS",
    "HAMQTH_QSO_UPLOAD_DATE", "HAMQTH_QSO_UPLOAD_STATUS", "AWARD_SUBMITTED", "AWARD_GRANTED",
    "FISTS_CC", "UKSMG", "MORSE_KEY_TYPE", "MORSE_KEY_INFO", "COMMENT_INTL", "NOTES_INTL",
    "PUBLIC_KEY", "VE_PROV", "MY_NAME_INTL", "MY_COUNTRY_INTL", "MY_CNTY_ALT",
    "MY_IOTA_ISLAND_ID", "MY_SIG_INTL", "MY_SIG_INFO_INTL", "MY_ALTITUDE", "MY_STREET_INTL",
    "MY_CITY_INTL", "MY_POSTAL_CODE_INTL", "MY_RIG_INTL", "MY_ANTENNA_INTL",
    "MY_USACA_COUNTIES", "MY_FISTS", "MY_MORSE_KEY_TYPE", "MY_MORSE_KEY_INFO",
};

// Independent of the list above: a deprecated name without a contact field must stand in both, as
// these two do.
constexpr std::string_view kDeprecated[] = {"GUEST_OP", "VE_PROV"};

// A linear scan is enough, since the flags are worked out while the catalogue is evaluated at
// compile time.
template <std::size_t N>
constexpr bool Contains(const std::string_view (&list)[N], std::string_view name) {
  for (std::string_view n : list) {
    if (n == name) return true;
  }
  return false;
}

// One-letter kinds keep the row tables compact. Inside the templates below, the size parameter N
// hides the kind N.
constexpr FieldKind T = FieldKind::Text, D = FieldKind::Date, H = FieldKind::Time,
                    E = FieldKind::Enum, N = FieldKind::Number, B = FieldKind::Boolean,
                    L = FieldKind::Location;

struct Row {
  std::string_view name;
  FieldKind kind;
};

// Derives the flags from the name alone: NAME_INTL becomes not promoted and intl, while CALL
// becomes promoted with the other flags false. A new row counts as promoted unless its name is
// added to kNotPromoted.
constexpr FieldDef Def(std::string_view category, Row r) {
  return FieldDef{r.name,
                  r.kind,
                  category,
                  !Contains(kNotPromoted, r.name),
                  Contains(kDeprecated, r.name),
                  r.name.ends_with("_INTL")};
}

// One category's rows.
template <std::size_t N>
struct Group {
  std::string_view category;
  // N must match the rows written exactly. One row too many does not compile, but one too few
  // leaves a row with an empty name that still counts towards the total.
  Row rows[N];
};

// CALL opens the catalogue; the order of rows within each group is the order callers of ADIFFields
// see.
constexpr Group<16> kCore{"Core",
                          {{"CALL", T}, {"QSO_DATE", D}, {"TIME_ON", H}, {"QSO_DATE_OFF", D},
                           {"TIME_OFF", H}, {"BAND", E}, {"BAND_RX", E}, {"MODE", E},
                           {"SUBMODE", E}, {"FREQ", N}, {"FREQ_RX", N}, {"RST_SENT", T},
                           {"RST_RCVD", T}, {"QSO_COMPLETE", E}, {"QSO_RANDOM", B}, {"SWL", B}}};

constexpr Group<38> kContacted{
    "Contacted",
    {{"NAME", T}, {"NAME_INTL", T}, {"QTH", T}, {"QTH_INTL", T}, {"ADDRESS", T},
     {"ADDRESS_INTL", T}, {"EMAIL", T}, {"WEB", T}, {"GRIDSQUARE", T}, {"GRIDSQUARE_EXT", T},
     {"VUCC_GRIDS", T}, {"COUNTRY", T}, {"COUNTRY_INTL", T}, {"STATE", E}, {"CNTY", E},
     {"CNTY_ALT", E}, {"DXCC", E}, {"CONT", E}, {"CQZ", N}, {"ITUZ", N}, {"IOTA", T},
     {"IOTA_ISLAND_ID", T}, {"REGION", E}, {"PFX", T}, {"AGE", N}, {"LAT", L}, {"LON", L},
     {"ALTITUDE", N}, {"DISTANCE", N}, {"RIG", T}, {"RIG_INTL", T}, {"ANT", T},
     {"CONTACTED_OP", T}, {"EQ_CALL", T}, {"GUEST_OP", T}, {"OWNER_CALLSIGN", T},
     {"SILENT_KEY", B}, {"USACA_COUNTIES", T}}};

constexpr Group<7> kActivity{"Activity",
                             {{"SIG", T}, {"SIG_INFO", T}, {"SIG_INTL", T}, {"SIG_INFO_INTL", T},
                              {"POTA_REF", T}, {"SOTA_REF", T}, {"WWFF_REF", T}}};

constexpr Group<16> kPropagation{
    "Propagation",
    {{"TX_PWR", N}, {"RX_PWR", N}, {"A_INDEX", N}, {"K_INDEX", N}, {"SFI", N},
     {"PROP_MODE", E}, {"SAT_NAME", T}, {"SAT_MODE", T}, {"ANT_AZ", N}, {"ANT_EL", N},
     {"ANT_PATH", E}, {"FORCE_INIT", B}, {"MAX_BURSTS", N}, {"MS_SHOWER", T},
     {"NR_BURSTS", N}, {"NR_PINGS", N}}};

// Promotion differs between the services here: the DCL, HAMLOGEU and HAMQTH rows are listed in
// kNotPromoted, while the LOTW, CLUBLOG, HRDLOG and QRZCOM rows are not.
constexpr Group<35> kQSL{
    "QSL",
    {{"QSL_SENT", E}, {"QSL_RCVD", E}, {"QSLSDATE", D}, {"QSLRDATE", D}, {"QSL_VIA", T},
     {"QSL_SENT_VIA", E}, {"QSL_RCVD_VIA", E}, {"QSLMSG", T}, {"QSLMSG_INTL", T},
     {"QSLMSG_RCVD", T}, {"LOTW_QSL_SENT", E}, {"LOTW_QSL_RCVD", E}, {"LOTW_QSLSDATE", D},
     {"LOTW_QSLRDATE", D}, {"EQSL_QSL_SENT", E}, {"EQSL_QSL_RCVD", E}, {"EQSL_QSLSDATE", D},
     {"EQSL_QSLRDATE", D}, {"EQSL_AG", B}, {"DCL_QSL_SENT", E}, {"DCL_QSL_RCVD", E},
     {"DCL_QSLSDATE", D}, {"DCL_QSLRDATE", D}, {"CLUBLOG_QSO_UPLOAD_DATE", D},
     {"CLUBLOG_QSO_UPLOAD_STATUS", E}, {"HRDLOG_QSO_UPLOAD_DATE", D},
     {"HRDLOG_QSO_UPLOAD_STATUS", E}, {"QRZCOM_QSO_UPLOAD_DATE", D},
     {"QRZCOM_QSO_UPLOAD_STATUS", E}, {"QRZCOM_QSO_DOWNLOAD_DATE", D},
     {"QRZCOM_QSO_DOWNLOAD_STATUS", E}, {"HAMLOGEU_QSO_UPLOAD_DATE", D},
     {"HAMLOGEU_QSO_UPLOAD_STATUS", E}, {"HAMQTH_QSO_UPLOAD_DATE", D},
     {"HAMQTH_QSO_UPLOAD_STATUS", E}}};

constexpr Group<4> kAwards{"Awards",
                           {{"CREDIT_SUBMITTED", T}, {"CREDIT_GRANTED", T},
                            {"AWARD_SUBMITTED", T}, {"AWARD_GRANTED", T}}};

constexpr Group<9> kContest{"Contest",
                            {{"CONTEST_ID", T}, {"SRX", N}, {"STX", N}, {"SRX_STRING", T},
                             {"STX_STRING", T}, {"CHECK", T}, {"CLASS", T}, {"PRECEDENCE", T},
                             {"ARRL_SECT", E}}};

constexpr Group<6> kClubs{"Clubs",
                          {{"SKCC", T}, {"FISTS", N}, {"FISTS_CC", N}, {"TEN_TEN", N},
                           {"UKSMG", N}, {"DARC_DOK", T}}};

constexpr Group<2> kMorseKey{"Morse key", {{"MORSE_KEY_TYPE", E}, {"MORSE_KEY_INFO", T}}};

constexpr Group<6> kMisc{"Misc",
                         {{"COMMENT", T}, {"COMMENT_INTL", T}, {"NOTES", T}, {"NOTES_INTL", T},
                          {"PUBLIC_KEY", T}, {"VE_PROV", T}}};

// These rows can't be derived by putting MY_ before a contacted-station name: CQZ pairs with
// MY_CQ_ZONE and ITUZ with MY_ITU_ZONE. Promotion may differ too, as FISTS is promoted and
// MY_FISTS is not.
constexpr Group<43> kMyStation{
    "My station",
    {{"STATION_CALLSIGN", T}, {"OPERATOR", T}, {"MY_NAME", T}, {"MY_NAME_INTL", T},
     {"MY_GRIDSQUARE", T}, {"MY_GRIDSQUARE_EXT", T}, {"MY_VUCC_GRIDS", T}, {"MY_COUNTRY", T},
     {"MY_COUNTRY_INTL", T}, {"MY_STATE", E}, {"MY_CNTY", E}, {"MY_CNTY_ALT", E},
     {"MY_DXCC", E}, {"MY_CQ_ZONE", N}, {"MY_ITU_ZONE", N}, {"MY_IOTA", T},
     {"MY_IOTA_ISLAND_ID", T}, {"MY_SOTA_REF", T}, {"MY_POTA_REF", T}, {"MY_WWFF_REF", T},
     {"MY_SIG", T}, {"MY_SIG_INFO", T}, {"MY_SIG_INTL", T}, {"MY_SIG_INFO_INTL", T},
     {"MY_LAT", L}, {"MY_LON", L}, {"MY_ALTITUDE", N}, {"MY_STREET", T}, {"MY_STREET_INTL", T},
     {"MY_CITY", T}, {"MY_CITY_INTL", T}, {"MY_POSTAL_CODE", T}, {"MY_POSTAL_CODE_INTL", T},
     {"MY_RIG", T}, {"MY_RIG_INTL", T}, {"MY_ANTENNA", T}, {"MY_ANTENNA_INTL", T},
     {"MY_ARRL_SECT", E}, {"MY_USACA_COUNTIES", T}, {"MY_DARC_DOK", T}, {"MY_FISTS", N},
     {"MY_MORSE_KEY_TYPE", E}, {"MY_MORSE_KEY_INFO", T}}};

// The sum of the group sizes: 16 + 38 + 7 + 16 + 35 + 4 + 9 + 6 + 2 + 6 + 43. Adding a row means
// raising both its group's size and this number.
constexpr std::size_t kFieldCount = 182;

// The position is shared by reference, so each group continues where the last one stopped: Core
// fills 0 to 15 and Contacted 16 to 53.
template <std::size_t N>
constexpr void Append(std::array<FieldDef, kFieldCount>& out, std::size_t& at, const Group<N>& g) {
  for (const Row& r : g.rows) out[at++] = Def(g.category, r);
}

constexpr std::array<FieldDef, kFieldCount> BuildCatalogue() {
  std::array<FieldDef, kFieldCount> out{};
  std::size_t at = 0;
  // The order of these calls is the catalogue's category order, which the tests pin.
  Append(out, at, kCore);
  Append(out, at, kContacted);
  Append(out, at, kActivity);
  Append(out, at, kPropagation);
  Append(out, at, kQSL);
  Append(out, at, kAwards);
  Append(out, at, kContest);
  Append(out, at, kClubs);
  Append(out, at, kMorseKey);
  Append(out, at, kMisc);
  Append(out, at, kMyStation);
  // Catches a total that is too small, which would leave blank rows at the end. Too many rows
  // already fail in Append, because a write past the array is not a constant expression.
  if (at != kFieldCount) throw "catalogue size mismatch";  // fails the constant evaluation
  return out;
}

// Static storage keeps the spans and row pointers handed out below valid for the whole run.
constexpr std::array<FieldDef, kFieldCount> kCatalogue = BuildCatalogue();

// Built once, on first use (thread-safe), and only read afterwards.
const std::unordered_map<std::string_view, const FieldDef*>& ByName() {
  static const auto* table = [] {
    // The map is never deleted, so lookups still work while other static objects are being
    // destroyed. Its keys are views of the names in the catalogue, not copies.
    auto* m = new std::unordered_map<std::string_view, const FieldDef*>();
    // emplace keeps the first row of a repeated name, so a later duplicate would be listed but
    // could not be found.
    for (const FieldDef& f : kCatalogue) m->emplace(f.name, &f);
    return m;
  }();
  return *table;
}

}  // namespace

std::string_view KindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "text";
    case FieldKind::Date: return "date";
    case FieldKind::Time: return "time";
    case FieldKind::Enum: return "enum";
    case FieldKind::Number: return "number";
    case FieldKind::Boolean: return "boolean";
    case FieldKind::Location: return "location";
  }
  // Reached only by a value that is not one of the enumerators; the switch has no default, so a
  // compiler can warn about a kind added without a name.
  return "text";
}

std::span<const FieldDef> ADIFFields() { return kCatalogue; }

// The match is exact, so "call" gives nullptr; callers with names in free spelling must trim and
// upper-case first, as IsStandardField does.
const FieldDef* FindField(std::string_view upper_name) {
  const auto& by_name = ByName();
  auto it = by_name.find(upper_name);
  return it == by_name.end() ? nullptr : it->second;
}

// Normalises before the lookup: " my_fists " is trimmed, then upper-cased to MY_FISTS, which is a
// row.
bool IsStandardField(std::string_view name) {
  name = TrimSpace(name);
  if (name.empty()) return false;
  return FindField(ToUpperASCII(name)) != nullptr;
}

// The name is judged as given, without trimming, so " CALL" fails here although IsStandardField
// accepts it.
bool IsValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  // A byte of 0x80 or above is negative where char is signed and above '~' where it is not, so one
  // of the two comparisons rejects it on either kind of platform.
  for (char c : name) {
    // Printable ASCII only: no blank, no control byte, nothing beyond ASCII.
    if (c <= ' ' || c > '~') return false;
    // "<", ":" and ">" delimit a tag, and ADIF uses commas and braces to give the values of a
    // user-defined field.
    if (c == ',' || c == ':' || c == '<' || c == '>' || c == '{' || c == '}') return false;
  }
  // Only a three-letter name can be an end tag, so "EORX" and "EO" pass and longer names are
  // spared the lower-case copy.
  if (name.size() == 3) {
    const std::string lower = ToLowerASCII(name);
    if (lower == "eoh" || lower == "eor") return false;
  }
  return true;
}

}  // namespace karvex::adif
