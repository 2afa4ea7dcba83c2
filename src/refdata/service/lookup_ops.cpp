// The callsign lookup as the page sees it: the provider list built from the
// profile's settings, the page's lookups with their deadlines and finishing
// steps, the lookup section of the preferences with its credentials test,
// the cache's clearing and the opening of a station's web page.
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"
#include "refdata/lookup/xml_providers.h"
#include "refdata/service/service.h"
#include "core/settings/waiting.h"

namespace karvex::refdata {

namespace {

constexpr std::string_view kQRZUser = "lookup.qrz.user";
constexpr std::string_view kQRZPassword = "lookup.qrz.password";
constexpr std::string_view kHamQTHUser = "lookup.hamqth.user";
constexpr std::string_view kHamQTHPassword = "lookup.hamqth.password";
constexpr std::string_view kTTL = "lookup.cache.ttl_days";
constexpr std::string_view kPrimary = "lookup.primary";
constexpr std::string_view kFailsafe = "lookup.failsafe";
constexpr std::string_view kDownloadImages = "lookup.download_images";
// Stands in wherever the page is shown or saves a lifetime that is not positive.
// reloadLookupProviders does not use it: there an unusable value leaves the cache's present
// lifetime alone.
constexpr std::int64_t kDefaultTTLDays = 30;

// The settings that decide the chain and the cache's lifetime, built once and handed out by
// reference. kDownloadImages is not among them because it changes only the finished answer;
// GetLookupSettings adds it to a copy of its own.
const std::vector<std::string>& providerKeys() {
  static const std::vector<std::string> keys{std::string(kQRZUser),    std::string(kQRZPassword),
                                             std::string(kHamQTHUser), std::string(kHamQTHPassword),
                                             std::string(kTTL),        std::string(kPrimary),
                                             std::string(kFailsafe)};
  return keys;
}

// days reads a whole decimal number of days; nullopt when it does not read.
std::optional<std::int64_t> days(std::string_view s) {
  std::int64_t v = 0;
  // from_chars takes a minus sign but no leading space or plus, so "-3" reads as -3 and the
  // callers check the sign themselves. It also stops quietly at the first character that is no
  // digit: "10d" gives 10 with the end short of the text, which the next line turns into nullopt.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A key missing from the map reads as empty, so the callers treat an unset value and a blank one
// alike.
std::string at(const std::map<std::string, std::string>& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

// The two clear flags are left out, since they are orders from the page and not state. The
// password members are written, and are empty in what GetLookupSettings returns.
void to_json(nlohmann::ordered_json& j, const LookupSettings& s) {
  j = nlohmann::ordered_json{{"qrz_user", s.QRZUser},
                             {"qrz_password", s.QRZPassword},
                             {"hamqth_user", s.HamQTHUser},
                             {"hamqth_password", s.HamQTHPassword},
                             {"primary", s.Primary},
                             {"failsafe", s.Failsafe},
                             {"download_images", s.DownloadImages},
                             {"cache_ttl_days", s.CacheTTLDays}};
}

// Starts from the defaults, so a member the page leaves out does not keep what the target held
// before. Text members and download_images of another type are passed over and keep their default.
void from_json(const nlohmann::json& j, LookupSettings& s) {
  s = LookupSettings{};
  auto text = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  text("qrz_user", s.QRZUser);
  text("qrz_password", s.QRZPassword);
  text("hamqth_user", s.HamQTHUser);
  text("hamqth_password", s.HamQTHPassword);
  ReadMember(j, "qrz_password_clear", s.QRZPasswordClear);
  ReadMember(j, "hamqth_password_clear", s.HamQTHPasswordClear);
  text("primary", s.Primary);
  text("failsafe", s.Failsafe);
  if (auto it = j.find("download_images"); it != j.end() && it->is_boolean()) s.DownloadImages = it->get<bool>();
  // Checked: a fraction was cut and 1e30 cast beyond the field's range.
  ReadMember(j, "cache_ttl_days", s.CacheTTLDays);
}

// Gives null for a name other than the two known ones, and TestLookupProvider relies on that. The
// timeout and the base URL are copied into the provider's options here, so a change to
// providerTimeout or to the URL settings reaches a provider only when it is built again.
std::shared_ptr<lookup::Provider> Service::makeProvider(std::string_view name, std::string user, std::string password) {
  lookup::ProviderOptions opts;
  opts.timeout = providerTimeout;
  auto store = ctx_.settings ? ctx_.settings() : nullptr;
  if (ctx_.caFile) opts.caFile = ctx_.caFile();
  if (name == "qrz") {
    if (store) opts.baseURL = store->GetGlobal(kQRZBaseURLKey).value_or("");
    return std::make_shared<lookup::QRZ>(std::move(user), std::move(password), std::move(opts));
  }
  if (name == "hamqth") {
    if (store) opts.baseURL = store->GetGlobal(kHamQTHBaseURLKey).value_or("");
    return std::make_shared<lookup::HamQTH>(std::move(user), std::move(password), std::move(opts));
  }
  return nullptr;
}

// Builds the whole list anew and swaps it in at the end. It has to run after each change to the
// accounts or their order, because the providers hold their own copies of user and password. When
// the settings cannot be read, the old list and lifetime stay in use.
void Service::reloadLookupProviders() {
  auto manager = Lookup();
  auto store = ctx_.settings ? ctx_.settings() : nullptr;
  if (!manager || !store) return;
  auto values = store->GetMany(providerKeys());
  if (!values) {
    fmt::print(stdout, "Karvex: settings load error: {}\n", values.error().text);
    std::fflush(stdout);
    return;
  }
  const auto& v = *values;

  if (auto cache = LookupCache()) {
    // A lifetime in days that would overflow the clock's range is as
    // unusable as one that does not read: the old lifetime stays.
    constexpr std::int64_t kMaxDays =
        std::chrono::duration_cast<std::chrono::days>(std::chrono::system_clock::duration::max()).count();
    // "10" sets ten days; "0", "-3", "abc" and "99999999999999" change nothing. With a 64-bit
    // clock that counts nanoseconds the limit is 106751 days.
    if (auto d = days(at(v, kTTL)); d && *d > 0 && *d < kMaxDays) cache->SetTTL(std::chrono::days(*d));
  }

  struct Account {
    std::string user, password;
    bool complete() const { return !user.empty() && !password.empty(); }
  };
  const Account qrz{at(v, kQRZUser), at(v, kQRZPassword)};
  const Account hamqth{at(v, kHamQTHUser), at(v, kHamQTHPassword)};
  // A password sealed under the passphrase reads as empty until the unlock,
  // which builds the chain again: until then its service is left out rather
  // than asked with no password.
  lookupWaiting_.Settle(*store);
  // First is asked only for a service whose password is waiting, as the left condition is tested
  // before it.
  for (auto [name, key] : {std::pair{"qrz", kQRZPassword}, std::pair{"hamqth", kHamQTHPassword}}) {
    if (settings::SecretWaiting(*store, key) && lookupWaiting_.First(name)) {
      lookup::Logf(fmt::format("lookup: {}: {}", name, settings::kWaitingForUnlock));
    }
  }
  // An empty or unknown name gives null, which is how a blank primary adds nothing to the list.
  // The pointers lead to locals and must not outlive this call.
  auto account = [&](std::string_view name) -> const Account* {
    if (name == "qrz") return &qrz;
    if (name == "hamqth") return &hamqth;
    return nullptr;
  };

  std::string primary = at(v, kPrimary), failsafe = at(v, kFailsafe);
  // The order is chosen here only when both names are blank: two complete accounts give QRZ, then
  // HamQTH, and a single one becomes the primary. With just one name blank the choice stands as
  // stored, so a blank primary with failsafe "hamqth" asks HamQTH alone.
  if (primary.empty() && failsafe.empty()) {
    if (qrz.complete()) {
      primary = "qrz";
      if (hamqth.complete()) failsafe = "hamqth";
    } else if (hamqth.complete()) {
      primary = "hamqth";
    }
  }

  std::vector<std::shared_ptr<lookup::Provider>> list;
  // Only a known name with both user and password gets this far, so makeProvider cannot return
  // null here and the list holds no null entry. Primary "hamqth" without a password and failsafe
  // "qrz" leaves QRZ as the only entry.
  if (const Account* a = account(primary); a && a->complete()) list.push_back(makeProvider(primary, a->user, a->password));
  if (!failsafe.empty() && failsafe != primary) {
    if (const Account* a = account(failsafe); a && a->complete()) {
      list.push_back(makeProvider(failsafe, a->user, a->password));
    }
  }
  // Set even when the list is empty, so that clearing the last account also drops the provider
  // built from it.
  manager->SetProviders(std::move(list));
}

// Shared by the plain and the fresh lookup. The manager's answer is moved into a local result, and
// the picture, Club Log and county steps then work on that in this order.
Result<lookup::Result> Service::lookupCallsign(const std::string& callsign, bool fresh) {
  auto manager = Lookup();
  if (!manager) return Fail("lookup not initialized");

  // The choice rests on the slash in the text as typed: "DL1ABC/P" gets portableDeadline and
  // "DL1ABC" gets lookupDeadline. A fresh lookup replaces either with freshDeadline below.
  std::chrono::milliseconds deadline = callsign.find('/') != std::string::npos ? portableDeadline : lookupDeadline;
  if (fresh) {
    deadline = freshDeadline;
    lookup::Logf(fmt::format("lookup: FORCED (cache bypassed) for {}", ToUpperASCII(TrimSpace(callsign))));
  }
  lookup::CallContext cc = lookup::CallContext::WithTimeout(deadline, fresh);
  // Lets a stop requested on lifetime_ reach a lookup that is still waiting, instead of holding on
  // until the deadline.
  cc.cancel = lifetime_.get_token();

  auto got = manager->Lookup(cc, callsign);
  if (!got) {
    // A not-found error is replaced by the plain one, so the page sees the same text whichever way
    // the chain came to it. Other errors go through as they are.
    if (lookup::IsNotFound(got.error())) return std::unexpected(lookup::ErrNotFound());
    return std::unexpected(got.error());
  }
  lookup::Result r = std::move(*got);

  // The finishing steps change only what the page gets; the cached row
  // stays as the chain wrote it.
  if (!r.ImageURL.empty()) {
    // The settings are read only when there is a picture to decide about. If they cannot be read,
    // the picture is dropped as if it had not been asked for.
    auto s = GetLookupSettings();
    if (!s || !s->DownloadImages) r.ImageURL.clear();
  }
  if (auto m = Clublog(); m && clublogEnabled()) {
    auto nowUTC = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    // The exception wins over the chain, but an empty continent or a zero number means it has
    // nothing to say there and the chain's value stays. A CQ zone 3 from the chain becomes 36 when
    // the exception says 36, while the ITU zone is not touched.
    if (auto ex = m->Resolve(callsign, nowUTC)) {
      r.Country = titleEntity(ex->Entity);
      if (!ex->Cont.empty()) r.Continent = ex->Cont;
      if (ex->ADIF != 0) r.DXCC = ex->ADIF;
      if (ex->CQZ != 0) r.CQZ = ex->CQZ;
      if (r.Callsign.empty()) r.Callsign = ToUpperASCII(TrimSpace(callsign));
    }
  }
  // Runs last, so it sees the country and DXCC number as Club Log left them. It gets the callsign
  // as the page sent it, neither trimmed nor upper-cased.
  if (ctx_.enrichFromULS) ctx_.enrichFromULS(r, callsign);
  return r;
}

Result<lookup::Result> Service::LookupCallsign(const std::string& callsign) { return lookupCallsign(callsign, false); }

Result<lookup::Result> Service::LookupCallsignFresh(const std::string& callsign) {
  return lookupCallsign(callsign, true);
}

Result<LookupSettings> Service::GetLookupSettings() {
  auto store = ctx_.settings ? ctx_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  std::vector<std::string> keys = providerKeys();
  keys.emplace_back(kDownloadImages);
  auto values = store->GetMany(keys);
  if (!values) return std::unexpected(values.error());
  const auto& v = *values;
  LookupSettings out;
  out.QRZUser = at(v, kQRZUser);
  out.HamQTHUser = at(v, kHamQTHUser);
  out.Primary = at(v, kPrimary);
  out.Failsafe = at(v, kFailsafe);
  // Only "1" counts as on, which is what SaveLookupSettings writes; an unset value therefore means
  // no pictures.
  out.DownloadImages = at(v, kDownloadImages) == "1";
  auto d = days(at(v, kTTL));
  out.CacheTTLDays = d && *d > 0 ? *d : kDefaultTTLDays;
  // The passwords never travel back to the page.
  return out;
}

Status Service::SaveLookupSettings(const LookupSettings& s) {
  auto store = ctx_.settings ? ctx_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  // A failsafe equal to the primary is stored as empty: "qrz" with "qrz" is saved as "qrz" and "".
  std::vector<std::pair<std::string_view, std::string>> values{
      {kQRZUser, s.QRZUser},
      {kHamQTHUser, s.HamQTHUser},
      {kPrimary, s.Primary},
      {kFailsafe, !s.Primary.empty() && s.Failsafe == s.Primary ? std::string() : s.Failsafe},
      {kTTL, std::to_string(s.CacheTTLDays > 0 ? s.CacheTTLDays : kDefaultTTLDays)},
      {kDownloadImages, s.DownloadImages ? "1" : "0"},
  };
  // An empty password field keeps the stored password; its clear flag
  // removes it, and a new password replaces it either way.
  if (!s.QRZPassword.empty() || s.QRZPasswordClear) values.emplace_back(kQRZPassword, s.QRZPassword);
  // Clearing is a write of the empty string, which reloadLookupProviders then takes for an
  // incomplete account.
  if (!s.HamQTHPassword.empty() || s.HamQTHPasswordClear) values.emplace_back(kHamQTHPassword, s.HamQTHPassword);
  for (const auto& [key, value] : values) {
    if (auto set = store->Set(key, value); !set) return set;
  }
  // Comes after the last write because it reads the accounts back from the store.
  reloadLookupProviders();
  return {};
}

// Asks a provider built for this one call, so the manager's list stays as it is. An empty password
// falls back to the stored one, but the user must always be given.
Result<lookup::Result> Service::TestLookupProvider(const std::string& provider, const std::string& callsign,
                                                   const std::string& user, const std::string& password) {
  std::string pass = password;
  if (pass.empty()) {
    auto store = ctx_.settings ? ctx_.settings() : nullptr;
    // Only the two known names have a password key. An unknown name with an empty password
    // therefore ends at the missing-password error, and with a password given it gets as far as
    // "unknown provider".
    if (store && (provider == "qrz" || provider == "hamqth")) {
      pass = store->Get(provider == "qrz" ? kQRZPassword : kHamQTHPassword).value_or("");
    }
  }
  if (user.empty() || pass.empty()) return Fail("user and password required");

  std::string call = ToUpperASCII(TrimSpace(callsign));
  // The callsign typed by the user comes first, then the profile's own, then kTestCallsign.
  if (call.empty() && ctx_.profileCallsign) call = ToUpperASCII(TrimSpace(ctx_.profileCallsign()));
  if (call.empty()) call = kTestCallsign;

  auto p = makeProvider(provider, user, pass);
  if (!p) return Failf("unknown provider {}", Quote(provider));
  lookup::CallContext cc;
  cc.cancel = lifetime_.get_token();
  auto got = p->Lookup(cc, call);
  if (!got) {
    if (!lookup::IsNotFound(got.error())) return std::unexpected(got.error());
    // The service answered the call as unknown: the login worked.
    lookup::Result r;
    r.Source = provider;
    r.Callsign = call;
    r.Name = fmt::format("credentials OK — {} not in {}", call, provider);
    return r;
  }
  got->Source = provider;
  return *got;
}

Status Service::ClearLookupCache() {
  auto cache = LookupCache();
  if (!cache) return Fail("cache not initialized");
  return cache->Clear();
}

Status Service::OpenExternalURL(const std::string& address) {
  std::string url = Trimmed(address);
  if (url.empty()) return Fail("empty URL");
  // Exactly these two schemes, written in lower case: anything else may name
  // a local file or a program's handler.
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return Failf("only http(s) URLs allowed, got {}", Quote(url));
  }
  if (!ctx_.openURL) return Fail("no browser available");
  return ctx_.openURL(url);
}

// The names are what the page calls, so renaming one breaks its caller. The handlers hold a plain
// pointer to this service, which must outlive the table's use of them.
void Service::registerLookupOperations(bridge::OperationTable& table) {
  table.Add("LookupCallsign", [this](const std::string& call) { return LookupCallsign(call); });
  table.Add("LookupCallsignFresh", [this](const std::string& call) { return LookupCallsignFresh(call); });
  table.Add("GetLookupSettings", [this] { return GetLookupSettings(); });
  table.Add(
      "SaveLookupSettings", [this](const LookupSettings& s) { return SaveLookupSettings(s); }, bridge::Absent::Refused);
  table.Add("TestLookupProvider", [this](const std::string& provider, const std::string& call, const std::string& user,
                                         const std::string& password) {
    return TestLookupProvider(provider, call, user, password);
  });
  table.Add("ClearLookupCache", [this] { return ClearLookupCache(); });
  table.Add("OpenExternalURL", [this](const std::string& address) { return OpenExternalURL(address); });
  table.Add("UpdateQSOsFromCty", [this](const std::vector<std::int64_t>& ids) { return UpdateQSOsFromCty(ids); });
  table.Add("UpdateQSOsFromClublog",
            [this](const std::vector<std::int64_t>& ids) { return UpdateQSOsFromClublog(ids); });
  table.Add("UpdateQSOsFromQRZ", [this](const std::vector<std::int64_t>& ids) { return UpdateQSOsFromQRZ(ids); });
}

}  // namespace karvex::refdata
