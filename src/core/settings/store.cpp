/*
 * Keeps settings as key and value rows of one table and answers reads from a memory copy of it,
 * loaded whole on first use. A write goes to the table first and then to that copy. Profile
 * settings are stored behind the active profile's prefix, global ones under their bare name. Both
 * copies hold the stored form: sensitive values are opened after each read and sealed before each
 * write. mu_ guards the cache, prefix, test and ciphers, while write_mu_ orders writes and the
 * load; where both are needed, write_mu_ is taken first.
 */
#include "core/settings/store.h"

#include <algorithm>

#include <fmt/format.h>

namespace karvex::settings {

namespace {

constexpr std::string_view kUpsert =
    "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

bool isEncrypted(std::string_view v) { return v.starts_with(kEncryptedPrefix); }

}  // namespace

bool IsGlobalName(std::string_view name) {
  return std::find(std::begin(kGlobalNames), std::end(kGlobalNames), name) != std::end(kGlobalNames);
}

// Profile 3 gives "p3.". The closing dot matters to the prefix searches below: without it, "p1"
// would also match the keys of profile 12.
std::string ProfileScope(std::int64_t profile_id) { return fmt::format("p{}.", profile_id); }

Store::Store(std::shared_ptr<db::DB> db) : db_(std::move(db)) {}

// ---- Set-up ---------------------------------------------------------------------

void Store::SetProfile(std::int64_t profile_id) {
  std::unique_lock lock(mu_);
  // The cache holds the rows of every profile, so a switch needs no reload.
  prefix_ = ProfileScope(profile_id);
}

void Store::SetSensitivePredicate(std::function<bool(std::string_view)> test) {
  std::unique_lock lock(mu_);
  // An empty function becomes a null pointer, which isSensitive reads as "nothing is sensitive".
  // The shared pointer lets a running test outlive its replacement.
  sensitive_ = test ? std::make_shared<const std::function<bool(std::string_view)>>(std::move(test)) : nullptr;
}

void Store::Unlock(std::shared_ptr<const Cipher> cipher) {
  std::unique_lock lock(mu_);
  // Cached values need no refresh, since they are kept as stored and decoded at each read.
  cipher_ = std::move(cipher);
}

void Store::Lock() {
  std::unique_lock lock(mu_);
  cipher_.reset();
}

void Store::SetAtRest(std::shared_ptr<const Cipher> atRest) {
  std::unique_lock lock(mu_);
  atRest_ = std::move(atRest);
}

bool Store::Unlocked() const {
  std::shared_lock lock(mu_);
  return cipher_ != nullptr;
}

// Takes mu_ itself, so it must not be called with mu_ held; GetMany joins prefix_ and name
// directly for that reason.
std::string Store::ProfileKey(std::string_view name) const {
  std::shared_lock lock(mu_);
  return prefix_ + std::string(name);
}

bool Store::isSensitive(std::string_view name) const {
  std::shared_ptr<const std::function<bool(std::string_view)>> test;
  {
    std::shared_lock lock(mu_);
    test = sensitive_;
  }
  return test && (*test)(name);  // the test runs without the lock
}

std::shared_ptr<const Cipher> Store::currentCipher() const {
  std::shared_lock lock(mu_);
  return cipher_;
}

std::shared_ptr<const Cipher> Store::currentAtRest() const {
  std::shared_lock lock(mu_);
  return atRest_;
}

// ---- The cache --------------------------------------------------------------------

Status Store::ensureCache() {
  {
    std::shared_lock lock(mu_);
    if (cached_) return {};
  }
  // Loading holds the write lock of the table (not the cache's lock), so no
  // write can land between the read of the table and the installing of it.
  std::lock_guard writes(write_mu_);
  {
    std::shared_lock lock(mu_);
    // Another thread may have finished the load while this one waited for write_mu_.
    if (cached_) return {};
  }
  std::unordered_map<std::string, std::string> loaded;
  loaded.reserve(256);
  auto s = db_->Query("SELECT key, value FROM settings", {}, [&](const db::Row& row) -> Status {
    loaded[row.Text(0)] = row.Text(1);
    return {};
  });
  // On failure cached_ stays false, so the next call tries the load again.
  if (!s) return s;
  std::unique_lock lock(mu_);
  cache_ = std::move(loaded);
  cached_ = true;
  return {};
}

void Store::cachePut(const std::string& key, const std::string& value) {
  std::unique_lock lock(mu_);
  cache_[key] = value;
}

// The caller holds mu_. A missing key and an empty value both give the empty text.
std::string Store::lookup(const std::string& key) const {
  auto it = cache_.find(key);
  return it == cache_.end() ? std::string() : it->second;
}

// The caller holds write_mu_. The table comes first, so a failed write leaves the cache at the old
// value.
Status Store::upsert(const std::string& key, const std::string& value) {
  auto r = db_->Exec(kUpsert, {key, value, db::NowISO()});
  if (!r) return std::unexpected(r.error());
  cachePut(key, value);
  return {};
}

// ---- Encoding ---------------------------------------------------------------------

std::string Store::decodeRead(std::string_view name, std::string stored) const {
  if (!isSensitive(name)) return stored;
  return OpenSecret(std::move(stored));
}

// The stored form picks the key: text with the encrypted prefix needs the passphrase's cipher,
// other text goes to the at-rest one, or is returned unchanged when none is installed. A locked
// store or a failed decryption gives the empty text, not an error.
std::string Store::OpenSecret(std::string stored) const {
  if (stored.empty()) return stored;
  if (!isEncrypted(stored)) {
    auto atRest = currentAtRest();
    if (!atRest) return stored;
    auto clear = atRest->Decrypt(stored);
    return clear ? std::move(*clear) : std::string();
  }
  auto cipher = currentCipher();
  if (!cipher) return {};
  auto clear = cipher->Decrypt(stored);
  return clear ? std::move(*clear) : std::string();
}

Result<std::string> Store::encodeWrite(std::string_view name, std::string_view value) const {
  if (!isSensitive(name)) return std::string(value);
  return SealSecret(value);
}

Result<std::string> Store::SealSecret(std::string_view value) const {
  // The passphrase's cipher takes precedence; at-rest protection serves only while none is
  // installed.
  if (auto cipher = currentCipher()) {
    if (value.empty()) return std::string();  // the empty text is never encrypted
    return cipher->Encrypt(value);
  }
  // The at-rest protection also sees the empty text, so that it can refuse
  // a write that would wipe a value it cannot read.
  if (auto atRest = currentAtRest()) return atRest->Encrypt(value);
  return std::string(value);
}

// ---- Reading ----------------------------------------------------------------------

Result<std::string> Store::GetRaw(std::string_view name) {
  if (auto s = ensureCache(); !s) return std::unexpected(s.error());
  std::string key = ProfileKey(name);
  std::shared_lock lock(mu_);
  return lookup(key);
}

Result<std::string> Store::Get(std::string_view name) {
  auto raw = GetRaw(name);
  if (!raw) return raw;
  return decodeRead(name, std::move(*raw));
}

Result<std::map<std::string, std::string>> Store::GetMany(std::span<const std::string> names) {
  std::map<std::string, std::string> out;
  if (names.empty()) return out;
  if (auto s = ensureCache(); !s) return std::unexpected(s.error());
  {
    std::shared_lock lock(mu_);
    // One hold of the lock reads all names under the same profile. Every requested name gets an
    // entry, and duplicates share one.
    for (const auto& name : names) out[name] = lookup(prefix_ + name);
  }
  // Decoding waits until the lock is released because it takes mu_ again.
  for (auto& [name, value] : out) value = decodeRead(name, std::move(value));
  return out;
}

Result<std::string> Store::GetGlobal(std::string_view name) {
  if (auto s = ensureCache(); !s) return std::unexpected(s.error());
  std::string stored;
  {
    std::shared_lock lock(mu_);
    stored = lookup(std::string(name));
  }
  return decodeRead(name, std::move(stored));
}

Result<std::map<std::string, std::string>> Store::All() {
  if (auto s = ensureCache(); !s) return std::unexpected(s.error());
  std::map<std::string, std::string> out;
  {
    std::shared_lock lock(mu_);
    for (const auto& [key, value] : cache_) {
      // Under "p1.", the key "p1.lookup.qrz.user" is returned as "lookup.qrz.user".
      if (key.starts_with(prefix_)) out[key.substr(prefix_.size())] = value;
    }
  }
  for (auto& [name, value] : out) value = decodeRead(name, std::move(value));
  return out;
}

// ---- Writing ----------------------------------------------------------------------

Status Store::Set(std::string_view name, std::string_view value) {
  auto encoded = encodeWrite(name, value);
  // A refused sealing ends here, before the table or cache is touched.
  if (!encoded) return FailWrap(fmt::format("set {}", name), encoded.error());
  return SetRaw(name, *encoded);
}

// Stores the value exactly as given, without sealing it.
Status Store::SetRaw(std::string_view name, std::string_view value) {
  std::lock_guard writes(write_mu_);
  if (auto s = upsert(ProfileKey(name), std::string(value)); !s) {
    return FailWrap(fmt::format("set {}", name), s.error());
  }
  return {};
}

Status Store::SetGlobal(std::string_view name, std::string_view value) {
  auto encoded = encodeWrite(name, value);
  if (!encoded) return FailWrap(fmt::format("set global {}", name), encoded.error());
  std::lock_guard writes(write_mu_);
  if (auto s = upsert(std::string(name), *encoded); !s) {
    return FailWrap(fmt::format("set global {}", name), s.error());
  }
  return {};
}

Status Store::CopyProfile(std::int64_t from_id, std::int64_t to_id) {
  if (auto s = ensureCache(); !s) return s;
  const std::string from = ProfileScope(from_id);
  const std::string to = ProfileScope(to_id);
  // Pairs are collected first, since upsert locks mu_ exclusively and may insert into the map
  // being walked here.
  std::vector<std::pair<std::string, std::string>> pairs;
  {
    std::shared_lock lock(mu_);
    for (const auto& [key, value] : cache_) {
      if (!key.starts_with(from)) continue;
      // From profile 1 to 3, "p1.p1.extsvc.qrz.api_key" leaves "p1.extsvc.qrz.api_key", whose
      // inner scope is changed too, giving "p3.p3.extsvc.qrz.api_key".
      std::string rest = key.substr(from.size());
      // Sections that carry the profile scope inside their names as well.
      if (rest.starts_with(from)) rest = to + rest.substr(from.size());
      pairs.emplace_back(to + rest, value);
    }
  }
  std::lock_guard writes(write_mu_);
  // Values are copied in stored form, so no cipher is needed. Existing target keys are
  // overwritten, and target keys the source lacks remain.
  for (const auto& [key, value] : pairs) {
    if (auto s = upsert(key, value); !s) return s;
  }
  return {};
}

}  // namespace karvex::settings
