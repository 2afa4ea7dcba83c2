/*
 * Holds the steps the Manager builds a lookup from: taking a portable call apart, laying the
 * country file's data over an answer, tidying its texts and position, and writing it as JSON.
 * splitSlash and callLike carry both call routines, stripOpSuffix and homeCall. The only shared
 * state is the log hook, guarded by its mutex; the rest works on its arguments. fillFromDXCC is
 * meant to run before normalizeNames, so that a position taken from the country file is rounded as
 * well.
 */
#include "refdata/lookup/lookup.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "base/unicase.h"
#include "logbook/qso/qso.h"

namespace karvex::lookup {

namespace {

constexpr std::string_view kOpSuffixes[] = {"M", "MM", "AM", "P", "QRP"};

// Returns views into s, whose text must outlive them. There is at least one piece, and empty ones
// are kept: "Q1ABC/" gives "Q1ABC" and "".
std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto slash = s.find('/');
    out.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  return out;
}

bool hasDigit(std::string_view s) {
  for (char c : s) {
    if (IsDigitASCII(c)) return true;
  }
  return false;
}

// A piece that can be a station's own call: longer than two characters,
// with a digit.
bool callLike(std::string_view piece) { return piece.size() > 2 && hasDigit(piece); }

// A template because the two JSON types are distinct; with ordered_json the order of the
// statements is the order of the output.
template <class J>
void writeJSON(J& j, const Result& r) {
  j = J::object();
  j["callsign"] = r.Callsign;
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto real = [&](const char* key, double v) {
    if (v != 0) j[key] = v;
  };
  auto whole = [&](const char* key, std::int64_t v) {
    if (v != 0) j[key] = v;
  };
  text("name", r.Name);
  text("qth", r.QTH);
  text("address", r.Address);
  text("state", r.State);
  text("cnty", r.County);
  text("country", r.Country);
  text("grid", r.Grid);
  real("lat", r.Lat);
  real("lon", r.Lon);
  whole("dxcc", r.DXCC);
  whole("cqz", r.CQZ);
  whole("ituz", r.ITUZ);
  text("cont", r.Continent);
  text("email", r.Email);
  text("qsl_via", r.QSLVia);
  text("image_url", r.ImageURL);
  j["source"] = r.Source;
  j["fetched_at"] = qso::FormatRFC3339(r.FetchedAt);
}

std::mutex logMu;
std::function<void(const std::string&)> logHook;

}  // namespace

void to_json(nlohmann::ordered_json& j, const Result& r) { writeJSON(j, r); }
void to_json(nlohmann::json& j, const Result& r) { writeJSON(j, r); }

Error ErrNotFound() { return Error{"callsign not found", ErrorKind::CallsignNotFound}; }

bool IsNotFound(const Error& e) { return e.kind == ErrorKind::CallsignNotFound; }

// The base must be call-like and every later piece a known suffix in any case: "Q1ABC/p/QRP" gives
// "Q1ABC" and true, while "Q1ABC/P/7" stops at "7" and comes back whole with false. An empty piece
// is no suffix, so "Q1ABC/" is false too.
std::pair<std::string, bool> stripOpSuffix(std::string_view callsign) {
  if (callsign.find('/') == std::string_view::npos) return {std::string(callsign), false};
  auto pieces = splitSlash(callsign);
  std::string_view base = TrimSpace(pieces.front());
  if (!callLike(base)) return {std::string(callsign), false};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string piece = ToUpperASCII(TrimSpace(pieces[i]));
    bool known = false;
    for (std::string_view s : kOpSuffixes) known = known || piece == s;
    if (!known) return {std::string(callsign), false};
  }
  return {std::string(base), true};
}

std::string homeCall(std::string_view callsign) {
  if (callsign.find('/') == std::string_view::npos) return std::string(callsign);
  std::string_view best;
  // best stays valid after the loop, since the pieces point into callsign and not into the
  // temporary vector. The strict comparison keeps the first of equal lengths: "Q1AB/W1XY" gives
  // "Q1AB".
  for (std::string_view piece : splitSlash(callsign)) {
    piece = TrimSpace(piece);
    if (callLike(piece) && piece.size() > best.size()) best = piece;
  }
  return std::string(best);
}

// True also when a text or zone was overwritten with an equal value; only the DXCC number is
// compared first. The Manager takes true on an otherwise empty result as "the country file knows
// this call".
bool fillFromDXCC(Result& r, DXCCResolver* resolver) {
  if (resolver == nullptr) return false;
  auto res = resolver->Resolve(r.Callsign);
  if (!res) return false;
  bool changed = false;
  if (!res->entity.empty()) r.Country = res->entity, changed = true;
  if (!res->continent.empty()) r.Continent = res->continent, changed = true;
  if (res->cqz != 0) r.CQZ = res->cqz, changed = true;
  if (res->ituz != 0) r.ITUZ = res->ituz, changed = true;
  // The service's own position is never overwritten.
  if (res->lat != 0 && r.Lat == 0) r.Lat = res->lat, changed = true;
  // Each coordinate is tested by itself, with 0 meaning not set.
  if (res->lon != 0 && r.Lon == 0) r.Lon = res->lon, changed = true;
  if (res->dxcc != 0) {
    changed = changed || r.DXCC != res->dxcc;
    r.DXCC = res->dxcc;
  } else if (r.Callsign.find('/') != std::string::npos && r.DXCC != 0) {
    // A portable call in an entity without a number: the number the service
    // gave belongs to the home call's entity.
    r.DXCC = 0;
    changed = true;
  }
  return changed;
}

// 48.1458333 becomes 48145.8333, rounds to 48146 and gives 48.146.
double round3(double v) { return std::round(v * 1000) / 1000; }

void normalizeNames(Result& r) {
  r.Name = titleCase(r.Name);
  r.QTH = titleCase(r.QTH);
  r.Address = titleCase(r.Address);
  r.Lat = round3(r.Lat);
  r.Lon = round3(r.Lon);
}

// Lowers the whole text first, then raises the first letter of each word, rune by rune, so
// "MÜLLER" becomes "Müller". Inner spaces are kept as they are.
std::string titleCase(std::string_view s) {
  std::string lower = ToLowerUnicode(TrimUnicodeSpace(s));
  std::string out;
  out.reserve(lower.size());
  bool wordStart = true;
  ForEachRune(lower, [&](const Rune& r) {
    if (IsLetterRune(r.code)) {
      if (wordStart) {
        AppendUpper(out, r);
      } else {
        out += r.bytes;
      }
      wordStart = false;
      return;
    }
    out += r.bytes;
    // A digit does not open a word: in "4th" the "t" follows "4" and stays lower case, while in
    // "apt.3b" the dot opens a word that the "3" closes again.
    wordStart = !IsDigitRune(r.code);
  });
  return out;
}

void SetLogf(std::function<void(const std::string&)> f) {
  std::lock_guard lock(logMu);
  logHook = std::move(f);
}

// The hook is copied under the lock and called outside it, so it may itself call Logf or SetLogf
// without a deadlock. A call already under way can still reach the old hook after SetLogf has
// returned.
void Logf(const std::string& line) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(logMu);
    hook = logHook;
  }
  if (hook) hook(line);
}

}  // namespace karvex::lookup
