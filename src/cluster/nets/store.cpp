#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "base/unicase.h"
#include "core/files/files.h"
#include "cluster/nets/netctl.h"

namespace karvex::netctl {

namespace {

constexpr mode_t kFileMode = 0644;

// fold: the text under Unicode simple case folding, so that names and calls
// that differ only in letter case compare equal ("ſ", "S" and "s" too).
std::string fold(std::string_view s) { return ToLowerUnicode(ToUpperUnicode(s)); }

bool equalFold(std::string_view a, std::string_view b) { return a == b || fold(a) == fold(b); }

std::string normalCall(std::string_view call) { return ToUpperUnicode(TrimUnicodeSpace(call)); }

// decodeNets reads the file's text; damage tells why it is not a list of
// nets (then no net is kept, as a half-read list would silently lose the
// rest at the next write).
std::vector<Net> decodeNets(const std::string& text, std::string& damage) {
  if (text.empty()) return {};
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    damage = "not JSON";
    return {};
  }
  if (j.is_null()) return {};
  if (!j.is_array()) {
    damage = "not a list of nets";
    return {};
  }
  try {
    return j.get<std::vector<Net>>();
  } catch (const nlohmann::json::exception& e) {
    damage = e.what();
    return {};
  }
}

std::int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// quoted: a name as Go's %q and JSON write it, in double quotes with escapes.
std::string quotedName(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Store::Store(std::string path, Log log) : path_(std::move(path)), log_(std::move(log)) {}

Result<std::unique_ptr<Store>> Store::Open(const std::string& path, Log log) {
  std::unique_ptr<Store> s(new Store(path, std::move(log)));
  auto text = files::ReadFile(path);
  if (!text) {
    if (text.error().kind == ErrorKind::NotFound) return s;
    return std::unexpected(text.error());
  }
  std::string damage;
  s->nets_ = decodeNets(*text, damage);
  if (!damage.empty()) {
    s->damaged_ = true;
    if (s->log_) {
      s->log_(fmt::format("netctl: {} could not be read ({}); starting with no nets, the file is kept aside at "
                          "the next save",
                          path, damage));
    }
  }
  return s;
}

Status Store::save() {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& n : nets_) arr.push_back(n);
  // Bytes that are not UTF-8 cannot come from the page; should a name hold
  // them all the same, they are replaced rather than losing the write.
  std::string text = arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (damaged_) {
    // The damaged file goes aside, not under the new one: the nets it held
    // can still be recovered by hand.
    auto aside = files::SetAside(path_);
    if (!aside) return std::unexpected(aside.error());
    damaged_ = false;
    if (log_ && !aside->empty()) log_(fmt::format("netctl: damaged {} kept as {}", path_, *aside));
  }
  // Temporary file beside it, synced, then renamed over it: a full disk or
  // a crash leaves the previous nets.json whole.
  return files::WriteFile(path_, text, kFileMode);
}

Net* Store::find(std::string_view id) {
  auto it = std::find_if(nets_.begin(), nets_.end(), [&](const Net& n) { return n.ID == id; });
  return it == nets_.end() ? nullptr : &*it;
}

const Net* Store::find(std::string_view id) const { return const_cast<Store*>(this)->find(id); }

std::vector<Net> Store::List() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, const Net*>> keyed;
  keyed.reserve(nets_.size());
  for (const auto& n : nets_) keyed.emplace_back(ToLowerUnicode(n.Name), &n);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Net> out;
  out.reserve(keyed.size());
  for (const auto& [key, n] : keyed) out.push_back(*n);
  return out;
}

std::pair<Net, Status> Store::Create(std::string_view name) {
  std::string trimmed(TrimUnicodeSpace(name));
  if (trimmed.empty()) return {Net{}, Fail("net name required")};
  std::lock_guard lock(mu_);
  for (const auto& n : nets_) {
    if (equalFold(n.Name, trimmed)) return {Net{}, Fail(fmt::format("a net named {} already exists", quotedName(trimmed)))};
  }
  // Ids follow the clock but never repeat, even for two nets made within
  // the clock's resolution.
  lastIDNanos_ = std::max(unixNanos(), lastIDNanos_ + 1);
  Net n;
  n.ID = newID(lastIDNanos_);
  n.Name = std::move(trimmed);
  n.DefaultRSTSent = "59";
  n.DefaultRSTRcvd = "59";
  nets_.push_back(n);
  return {std::move(n), save()};
}

Status Store::Rename(std::string_view id, std::string_view name) {
  std::string trimmed(TrimUnicodeSpace(name));
  if (trimmed.empty()) return Fail("net name required");
  std::lock_guard lock(mu_);
  Net* n = find(id);
  if (!n) return Fail("net not found");
  n->Name = std::move(trimmed);
  return save();
}

Status Store::SetDefaults(std::string_view id, const std::string& rstSent, const std::string& rstRcvd,
                          const std::string& comment) {
  std::lock_guard lock(mu_);
  Net* n = find(id);
  if (!n) return Fail("net not found");
  n->DefaultRSTSent = rstSent;
  n->DefaultRSTRcvd = rstRcvd;
  n->DefaultComment = comment;
  return save();
}

Status Store::Delete(std::string_view id) {
  std::lock_guard lock(mu_);
  Net* n = find(id);
  if (!n) return Fail("net not found");
  nets_.erase(nets_.begin() + (n - nets_.data()));
  return save();
}

std::pair<Net, bool> Store::Get(std::string_view id) const {
  std::lock_guard lock(mu_);
  const Net* n = find(id);
  if (!n) return {Net{}, false};
  return {*n, true};
}

Result<std::vector<Station>> Store::Roster(std::string_view id) const {
  std::lock_guard lock(mu_);
  const Net* n = find(id);
  if (!n) return Fail("net not found");
  std::vector<Station> out = n->Stations;
  std::stable_sort(out.begin(), out.end(), [](const Station& a, const Station& b) { return a.Callsign < b.Callsign; });
  return out;
}

Status Store::RosterUpsert(std::string_view id, Station s) {
  s.Callsign = normalCall(s.Callsign);
  if (s.Callsign.empty()) return Fail("callsign required");
  std::lock_guard lock(mu_);
  Net* n = find(id);
  if (!n) return Fail("net not found");
  auto same = std::find_if(n->Stations.begin(), n->Stations.end(),
                           [&](const Station& st) { return equalFold(st.Callsign, s.Callsign); });
  if (same != n->Stations.end()) {
    *same = std::move(s);
  } else {
    n->Stations.push_back(std::move(s));
  }
  return save();
}

Status Store::RosterRemove(std::string_view id, std::string_view callsign) {
  std::string call = normalCall(callsign);
  std::lock_guard lock(mu_);
  Net* n = find(id);
  if (!n) return Fail("net not found");
  auto same = std::find_if(n->Stations.begin(), n->Stations.end(),
                           [&](const Station& st) { return equalFold(st.Callsign, call); });
  if (same == n->Stations.end()) return {};
  n->Stations.erase(same);
  return save();
}

}  // namespace karvex::netctl
