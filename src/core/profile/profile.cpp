// The profile record: its page form, its stored connection document and the
// two time forms it travels in.
#include "core/profile/profile.h"

#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"
#include "core/userkey/sealed.h"

namespace karvex::profile {

namespace {

using Json = nlohmann::json;

// Succeeds only if the format matches and uses up the whole text, so trailing characters make it
// fail. `out` is written on success alone, which lets a caller try one format after another on the
// same variable.
bool parseWith(std::string_view text, const char* format, Time& out) {
  std::istringstream in{std::string(text)};
  Time t{};
  in >> date::parse(format, t);
  // The order matters: peek() on a stream that has already hit its end sets the fail bit itself,
  // so the parse result has to be tested first.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return false;
  out = t;
  return true;
}

// The page may send back the times it received; any RFC 3339 form is taken.
Time parsePageTime(const Json& v, const char* key) {
  // Error 302 is the JSON library's own wrong-type error, so a bad time reaches the caller as the
  // same kind of exception as any other member of the wrong type.
  if (!v.is_string()) throw Json::type_error::create(302, fmt::format("{}: time must be RFC 3339 text", key), &v);
  const auto& text = v.get_ref<const std::string&>();
  Time t{};
  // A literal Z is tried first, then a numeric offset such as +02:00.
  if (parseWith(text, "%FT%TZ", t) || parseWith(text, "%FT%T%Ez", t)) return t;
  throw Json::type_error::create(302, fmt::format("{}: invalid time {}", key, Quote(text)), &v);
}

}  // namespace

// ---- Own-station fields. -------------------------------------------------------

std::string NormalizeCallsign(std::string_view call) { return ToUpperASCII(TrimSpace(call)); }

namespace {

// Plain range tests keep this independent of the locale, and the bytes of a non-ASCII character
// fail both ranges.
constexpr bool isLetterASCII(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A locator is pairs: letters, digits, letters, digits, letters (2 to 10
// characters).
bool locatorShaped(std::string_view g) {
  if (g.size() < 2 || g.size() > 10 || g.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < g.size(); ++i) {
    // i / 2 is the pair's number, and even pairs hold letters: in "JN05kt" indexes 0-1 are pair 0
    // (letters), 2-3 pair 1 (digits) and 4-5 pair 2 (letters).
    const bool letterPair = (i / 2) % 2 == 0;
    if (letterPair ? !isLetterASCII(g[i]) : !IsDigitASCII(g[i])) return false;
  }
  return true;
}

}  // namespace

// Writes the first letter pair in capitals and later letter pairs in small letters: " jn05KT "
// becomes "JN05kt". Text that is not shaped like a locator comes back trimmed but otherwise as
// typed, with no error.
std::string NormalizeLocator(std::string_view grid) {
  std::string g = Trimmed(grid);
  if (!locatorShaped(g)) return g;
  for (std::size_t i = 0; i < g.size(); ++i) {
    if (i < 2) {
      if (g[i] >= 'a' && g[i] <= 'z') g[i] = static_cast<char>(g[i] - 'a' + 'A');
    } else if ((i / 2) % 2 == 0) {
      g[i] = LowerASCII(g[i]);
    }
  }
  return g;
}

// Works in place on these four fields only; a second run changes nothing more.
void NormalizeStation(Profile& p) {
  p.callsign = NormalizeCallsign(p.callsign);
  p.operator_call = NormalizeCallsign(p.operator_call);
  p.owner_callsign = NormalizeCallsign(p.owner_callsign);
  p.my_grid = NormalizeLocator(p.my_grid);
}

// ---- Password at rest. ---------------------------------------------------------

Result<std::string> SealPassword(std::string_view clear) { return sealed::Seal(clear); }

Result<std::string> OpenPassword(std::string_view stored) { return sealed::Open(stored); }

// ---- Stored connection document. ---------------------------------------------

Result<std::string> EncodeDBConfig(const ProfileDB& conn) {
  // Sealing comes first, and its failure ends the call, so no document is ever built around a
  // clear password.
  auto sealed = SealPassword(conn.password);
  if (!sealed) return std::unexpected(sealed.error());
  nlohmann::ordered_json doc;
  doc["backend"] = conn.backend;
  doc["host"] = conn.host;
  doc["port"] = conn.port;
  doc["user"] = conn.user;
  doc["password"] = *sealed;
  doc["database"] = conn.database;
  if (!conn.path.empty()) doc["path"] = conn.path;
  // Gives compact one-line JSON. With `replace`, bytes that are not valid UTF-8 become the
  // replacement character; the default handler would throw here.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reports no errors: text that is empty, malformed or not an object gives a default ProfileDB, and
// a password that cannot be opened gives an empty one.
ProfileDB DecodeDBConfig(std::string_view text) {
  if (text.empty()) return {};
  // With exceptions off, malformed text yields a discarded value, which is not an object either,
  // so the next test covers both cases.
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return {};
  ProfileDB out;
  try {
    ReadMember(doc, "backend", out.backend);
    ReadMember(doc, "host", out.host);
    ReadMember(doc, "port", out.port);
    ReadMember(doc, "user", out.user);
    ReadMember(doc, "password", out.password);
    ReadMember(doc, "database", out.database);
    ReadMember(doc, "path", out.path);
  } catch (const Json::exception&) {
    // Members already read into `out` are dropped too, so a half-read connection is never
    // returned.
    return {};  // a member of the wrong type: the document is not one of ours
  }
  // A password sealed under a key this user no longer has cannot be read
  // back; the rest of the connection still stands, so the profile stays on
  // its server and the failed login asks for the password again, rather
  // than the profile quietly moving to the local logbook.
  auto opened = OpenPassword(out.password);
  out.password = opened ? std::move(*opened) : std::string();
  return out;
}

// ---- Times. ----------------------------------------------------------------------

std::string FormatRFC3339(Time t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the remainder below is never negative, even for times before
  // 1970.
  auto secs = floor<seconds>(t);
  std::string out = date::format("%FT%T", secs);
  if (auto us = (t - secs).count(); us != 0) {
    // Padding to six digits keeps the leading zeros that give the fraction its value: 50000
    // becomes "050000", then "05" once the trailing zeros go, and ".05" in the result. As `us` is
    // not zero, some digit always remains.
    std::string frac = fmt::format("{:06d}", us);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  return out + "Z";
}

// Stricter than parsePageTime: only the Z form is read, and anything else, a numeric offset
// included, gives kZeroTime without an error.
Time ParseStoredTime(std::string_view text) {
  Time t{};
  return parseWith(text, "%FT%TZ", t) ? t : kZeroTime;
}

// ---- Page form. ------------------------------------------------------------------

void to_json(Json& j, const ProfileDB& d) {
  // The password member is always sent empty, so the stored one never reaches the page. from_json
  // does read that member, so a newly typed password comes in, while a form sent back untouched
  // carries an empty one.
  j = Json{{"backend", d.backend}, {"host", d.host},         {"port", d.port},
           {"user", d.user},       {"password", std::string()}, {"database", d.database}};
  if (!d.path.empty()) j["path"] = d.path;
}

void from_json(const Json& j, ProfileDB& d) {
  // Starting from a fresh value keeps anything `d` held before from mixing with what the page
  // sent.
  d = ProfileDB{};
  ReadMember(j, "backend", d.backend);
  ReadMember(j, "host", d.host);
  ReadMember(j, "port", d.port);
  ReadMember(j, "user", d.user);
  ReadMember(j, "password", d.password);
  ReadMember(j, "database", d.database);
  ReadMember(j, "path", d.path);
}

void to_json(Json& j, const Profile& p) {
  // Several keys differ from the field names ("operator", "my_cnty", "tx_pwr"); from_json must use
  // the same ones. `db` goes through the ProfileDB form above, which blanks its password.
  j = Json{
      {"id", p.id},
      {"name", p.name},
      {"callsign", p.callsign},
      {"operator", p.operator_call},
      {"op_name", p.op_name},
      {"owner_callsign", p.owner_callsign},
      {"my_grid", p.my_grid},
      {"my_country", p.my_country},
      {"my_state", p.my_state},
      {"my_cnty", p.my_county},
      {"my_street", p.my_street},
      {"my_city", p.my_city},
      {"my_postal_code", p.my_postal_code},
      {"my_sota_ref", p.my_sota_ref},
      {"my_pota_ref", p.my_pota_ref},
      {"my_rig", p.my_rig},
      {"my_antenna", p.my_antenna},
      {"is_active", p.is_active},
      {"sort_order", p.sort_order},
      {"db", p.db},
      {"created_at", FormatRFC3339(p.created_at)},
      {"updated_at", FormatRFC3339(p.updated_at)},
  };
  WriteOptional(j, "my_dxcc", p.my_dxcc);
  WriteOptional(j, "my_cqz", p.my_cq_zone);
  WriteOptional(j, "my_ituz", p.my_itu_zone);
  WriteOptional(j, "my_lat", p.my_lat);
  WriteOptional(j, "my_lon", p.my_lon);
  WriteOptional(j, "tx_pwr", p.tx_power);
}

void from_json(const Json& j, Profile& p) {
  MustBeObject(j, "profile");
  // From here on the old contents are gone, so an exception from a later member leaves `p` partly
  // filled.
  p = Profile{};
  ReadMember(j, "id", p.id);
  ReadMember(j, "name", p.name);
  ReadMember(j, "callsign", p.callsign);
  ReadMember(j, "operator", p.operator_call);
  ReadMember(j, "op_name", p.op_name);
  ReadMember(j, "owner_callsign", p.owner_callsign);
  ReadMember(j, "my_grid", p.my_grid);
  ReadMember(j, "my_country", p.my_country);
  ReadMember(j, "my_state", p.my_state);
  ReadMember(j, "my_cnty", p.my_county);
  ReadMember(j, "my_street", p.my_street);
  ReadMember(j, "my_city", p.my_city);
  ReadMember(j, "my_postal_code", p.my_postal_code);
  ReadMember(j, "my_sota_ref", p.my_sota_ref);
  ReadMember(j, "my_pota_ref", p.my_pota_ref);
  ReadMember(j, "my_rig", p.my_rig);
  ReadMember(j, "my_antenna", p.my_antenna);
  ReadOptional(j, "my_dxcc", p.my_dxcc);
  ReadOptional(j, "my_cqz", p.my_cq_zone);
  ReadOptional(j, "my_ituz", p.my_itu_zone);
  ReadOptional(j, "my_lat", p.my_lat);
  ReadOptional(j, "my_lon", p.my_lon);
  ReadOptional(j, "tx_pwr", p.tx_power);
  ReadMember(j, "is_active", p.is_active);
  ReadMember(j, "sort_order", p.sort_order);
  ReadMember(j, "db", p.db);
  // A missing or null time keeps the default from the reset above; any other value must parse, or
  // parsePageTime throws and the whole profile is refused.
  if (auto it = j.find("created_at"); it != j.end() && !it->is_null()) p.created_at = parsePageTime(*it, "created_at");
  if (auto it = j.find("updated_at"); it != j.end() && !it->is_null()) p.updated_at = parsePageTime(*it, "updated_at");
}

}  // namespace karvex::profile
