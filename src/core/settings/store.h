// The settings store: every setting of the program is one text value under one
// text key in table settings of the settings database, and Store is the only
// code that reads or writes that table.
//
// Keys: a profile setting is stored under the active profile's prefix and its
// name ("p3." + "lookup.qrz.user"), a global one under its bare name. A name
// never written reads as the empty text; rows are never deleted.
//
// The whole table is read once, by the first read, and kept in memory; from
// then on only the store's own writes change the copy. Values of sensitive
// names pass through the installed cipher on the way in and out.
//
// Thread rules: every operation may be called from any thread. One
// reader/writer lock guards the cache, the prefix, the test and the cipher;
// database statements, the test and the cipher run with it released. A caller
// reading several settings one after another may see a profile switch between
// two reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::settings {

// The first characters of every encrypted value.
inline constexpr std::string_view kEncryptedPrefix = "enc:v1:";

// Names stored under their bare name (SetGlobal/GetGlobal); every other name
// is per profile.
inline constexpr std::string_view kGlobalNames[] = {
    "adifmon.config",     "alerts.email_to",
    "awards.defs",        "awards.defs.editflag",
    "awards.defs.fixed",  "changelog.last_seen_version",
    "flex.band_antennas", "flex.band_power",
    "relayauto.config",   "station.devices",
    "telemetry.enabled",  "telemetry.install_id",
    "telemetry.last_sent",
};
bool IsGlobalName(std::string_view name);

// Cipher seals and opens the values of sensitive settings; passphrase
// protection provides the implementation.
class Cipher {
 public:
  virtual ~Cipher() = default;
  // Decrypt gives the clear text of a value that begins "enc:v1:", or an
  // error for a damaged value or one sealed under another key.
  virtual Result<std::string> Decrypt(std::string_view sealed) const = 0;
  // Encrypt gives the "enc:v1:" form of a clear text.
  virtual Result<std::string> Encrypt(std::string_view clear) const = 0;
};

// The scope of a profile: "p" + id + ".".
std::string ProfileScope(std::int64_t profile_id);

class Store {
 public:
  // NewStore: a store over the settings database, with no cipher, no
  // sensitive-name test, an empty prefix and nothing loaded yet. The handle
  // is not owned: the close sequence closes the database.
  explicit Store(std::shared_ptr<db::DB> db);

  // ---- Set-up ----
  // SetProfile makes "p<id>." the prefix of profile keys; nothing stored changes.
  void SetProfile(std::int64_t profile_id);
  // SetSensitivePredicate installs the test telling which names hold secrets;
  // with none installed no name is sensitive.
  void SetSensitivePredicate(std::function<bool(std::string_view name)> test);
  // Unlock installs the cipher; Lock removes it. While locked, encrypted values
  // read as the empty text and new values are written in the clear, or
  // through the at-rest protection when one is installed (SetAtRest).
  void Unlock(std::shared_ptr<const Cipher> cipher);
  void Lock();
  bool Unlocked() const;
  // SetAtRest installs the protection of sensitive values for the time no
  // cipher is installed. Every sensitive write then goes through its Encrypt
  // (the empty text included), which may refuse it; every sensitive value
  // without the "enc:v1:" beginning is read through its Decrypt, locked or
  // not, which gives a value in any other form (one an older version kept in
  // the clear) back unchanged. Without it such values are written and read
  // in the clear.
  void SetAtRest(std::shared_ptr<const Cipher> atRest);
  // SealSecret and OpenSecret protect a secret kept outside the settings
  // table (a saved cluster server's password) exactly as a sensitive
  // setting's value is protected: under the passphrase cipher while one is
  // installed, else under the at-rest protection; the empty text stays
  // empty. OpenSecret gives a value it cannot open as the empty text and a
  // value stored in the clear by an older version unchanged.
  Result<std::string> SealSecret(std::string_view clear) const;
  std::string OpenSecret(std::string stored) const;
  // ProfileKey gives the stored key of a profile setting under the current prefix.
  std::string ProfileKey(std::string_view name) const;

  // ---- Reading (each loads the table first when it is not loaded; a load
  // failure is the read's error and the next read tries again) ----
  // Get: the value of a profile setting, decrypted when sensitive.
  Result<std::string> Get(std::string_view name);
  // GetRaw: the stored value of a profile setting, as stored.
  Result<std::string> GetRaw(std::string_view name);
  // GetMany: one entry per name asked for (the empty text when never written),
  // all under one reading of the prefix. No names: an empty map at once,
  // without touching the database.
  Result<std::map<std::string, std::string>> GetMany(std::span<const std::string> names);
  Result<std::map<std::string, std::string>> GetMany(std::initializer_list<std::string> names) {
    return GetMany(std::span<const std::string>(names.begin(), names.size()));
  }
  // GetGlobal: the value of a global setting, decrypted when sensitive.
  Result<std::string> GetGlobal(std::string_view name);
  // All: every setting of the current profile by name (the prefix cut off);
  // with an empty prefix, every key of the table.
  Result<std::map<std::string, std::string>> All();

  // ---- Writing (no write loads the table; a failed write leaves the cache
  // as it was) ----
  // Set writes a profile setting, encrypted when sensitive and unlocked,
  // else given to the at-rest protection when sensitive (which may refuse).
  // Error: "set <name>: <cause>".
  Status Set(std::string_view name, std::string_view value);
  // SetRaw writes a profile setting exactly as given. Error: "set <name>: <cause>".
  Status SetRaw(std::string_view name, std::string_view value);
  // SetGlobal writes a global setting. Error: "set global <name>: <cause>".
  Status SetGlobal(std::string_view name, std::string_view value);
  // CopyProfile copies every setting of one profile to another as stored
  // (encrypted values stay sealed); a key that carries the source scope twice
  // (p3.p3.qsl.qsl_sent) gets the target scope twice. Keys of the target that
  // the source lacks stay. Error: the first failing write's database error;
  // the pairs written before it stay.
  Status CopyProfile(std::int64_t from_id, std::int64_t to_id);

 private:
  Status ensureCache();
  Status upsert(const std::string& key, const std::string& value);
  void cachePut(const std::string& key, const std::string& value);
  std::string lookup(const std::string& key) const;  // under the read lock
  std::string decodeRead(std::string_view name, std::string stored) const;
  Result<std::string> encodeWrite(std::string_view name, std::string_view value) const;
  bool isSensitive(std::string_view name) const;
  std::shared_ptr<const Cipher> currentCipher() const;
  std::shared_ptr<const Cipher> currentAtRest() const;

  std::shared_ptr<db::DB> db_;
  mutable std::shared_mutex mu_;  // guards cipher_, atRest_, sensitive_, prefix_, cache_, cached_
  std::shared_ptr<const Cipher> cipher_;
  std::shared_ptr<const Cipher> atRest_;
  std::shared_ptr<const std::function<bool(std::string_view)>> sensitive_;
  std::string prefix_;
  std::unordered_map<std::string, std::string> cache_;
  bool cached_ = false;
  // Serialises the writes and the first load, so that a write made while the
  // table is being read is not lost, and two writes of one key end with the
  // table and the cache agreeing.
  std::mutex write_mu_;
};

}  // namespace karvex::settings
