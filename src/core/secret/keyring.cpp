#include "core/secret/keyring.h"

#include <fmt/format.h>

#include "core/applog/applog.h"
#include "core/secret/sensitive.h"

namespace karvex::secret {

namespace {

constexpr std::size_t kMinPassphrase = 4;

// The number of characters of a UTF-8 text; a byte that starts no valid
// character counts as one.
std::size_t countCharacters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    bool ok = i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    i += ok ? len : 1;
  }
  return n;
}

}  // namespace

void to_json(nlohmann::json& j, const SecretStatus& s) {
  j = nlohmann::json{{"has_passphrase", s.has_passphrase}, {"unlocked", s.unlocked}};
}

Keyring::Keyring(std::shared_ptr<settings::Store> store, Sealer sealer, Options options)
    : store_(std::move(store)), options_(std::move(options)) {
  // The store owns the protection, so the plain pointer never outlives it.
  settings::Store* s = store_.get();
  atRest_ = std::make_shared<AtRest>(std::move(sealer), [s] {
    auto salt = s->GetRaw(kSaltSetting);
    return !salt || !salt->empty();  // unreadable settings: refuse rather than guess
  });
  store_->SetAtRest(atRest_);
  if (!options_.scope) options_.scope = [s] { return s->ProfileKey(""); };
}

SecretStatus Keyring::GetStatus() {
  auto salt = store_->GetRaw(kSaltSetting);
  return {salt && !salt->empty(), store_->Unlocked()};
}

// ---- Operations --------------------------------------------------------------------

Status Keyring::Unlock(std::string_view passphrase) {
  std::lock_guard one(mu_);
  auto cipher = checkPassphrase(passphrase);
  if (!cipher) return std::unexpected(cipher.error());
  installCipher(*cipher);
  return {};
}

Status Keyring::SetPassphrase(std::string_view passphrase) {
  std::lock_guard one(mu_);
  if (countCharacters(passphrase) < kMinPassphrase) return Fail("passphrase too short (min 4 characters)");
  auto oldSalt = raw(kSaltSetting);
  if (!oldSalt) return std::unexpected(oldSalt.error());
  auto oldVerifier = raw(kVerifierSetting);
  if (!oldVerifier) return std::unexpected(oldVerifier.error());
  std::shared_ptr<const Cipher> current = store_->Unlocked() ? installed_ : nullptr;
  if (!oldSalt->empty() && (!current || !current->CheckVerifier(*oldVerifier))) {
    return Fail("unlock with the current passphrase first");
  }

  auto salt = NewSalt();
  if (!salt) return FailWrap("salt", salt.error());
  auto key = DeriveKey(passphrase, *salt, options_.iterations);
  if (!key) return FailWrap("derive key", key.error());
  auto cipher = New(key->bytes);
  if (!cipher) return FailWrap("cipher", cipher.error());
  auto verifier = (*cipher)->MakeVerifier();
  if (!verifier) return FailWrap("cipher", verifier.error());

  // Locked from here to the new cipher: a write by another task meanwhile is
  // refused (or, with no passphrase yet, sealed at rest) rather than sealed
  // under a key about to go.
  lockStore();
  auto restore = [&] {
    if (current) installCipher(current);
  };
  auto held = gather(current.get());
  if (!held) {
    restore();
    return std::unexpected(held.error());
  }
  if (auto s = store_->SetRaw(kSaltSetting, EncodeBase64(*salt)); !s) {
    restore();
    return s;
  }
  if (auto s = store_->SetRaw(kVerifierSetting, *verifier); !s) {
    // Never a new salt beside the old verifier: the old passphrase would no
    // longer open the values still sealed under it.
    if (auto back = store_->SetRaw(kSaltSetting, *oldSalt); !back) {
      applog::Printf("secret: restore salt failed: {}", back.error().text);
    }
    restore();
    return s;
  }
  installCipher(*cipher);

  for (const auto& h : *held) {
    if (!unchanged(h)) continue;  // written anew meanwhile: that write stands
    if (auto s = store_->Set(h.name, h.clear); !s) {
      applog::Printf("secret: re-encrypt {} failed: {}", Quote(h.name), s.error().text);
    }
  }
  return {};
}

Status Keyring::RemovePassphrase(std::string_view passphrase) {
  std::lock_guard one(mu_);
  // Checked even while unlocked: whoever sits at an unlocked program must
  // not be able to strip the protection without knowing the passphrase.
  auto cipher = checkPassphrase(passphrase);
  if (!cipher) return std::unexpected(cipher.error());
  std::shared_ptr<const Cipher> before = store_->Unlocked() ? installed_ : nullptr;

  lockStore();  // writes by other tasks are refused until the salt is gone
  auto held = gather(cipher->get());
  std::vector<std::string> sealed;
  if (held) {
    for (const auto& h : *held) {
      auto s = atRest_->Seal(h.clear);
      if (!s) {
        held = FailWrap(fmt::format("seal {}", h.name), s.error());
        break;
      }
      sealed.push_back(std::move(*s));
    }
  }
  if (!held) {
    if (before) installCipher(before);
    return std::unexpected(held.error());
  }

  int failed = 0;
  for (std::size_t i = 0; i < held->size(); ++i) {
    const Held& h = (*held)[i];
    if (!unchanged(h)) continue;
    if (auto s = store_->SetRaw(h.name, sealed[i]); !s) {
      applog::Printf("secret: decrypt-on-remove {} failed: {}", Quote(h.name), s.error().text);
      ++failed;
    }
  }
  if (failed > 0) {
    // Clearing the salt now would leave those values sealed under a key
    // nobody can derive any more.
    installCipher(*cipher);
    return Failf("{} saved password(s) could not be rewritten; the passphrase stays", failed);
  }
  if (auto s = store_->SetRaw(kSaltSetting, ""); !s) return s;
  (void)store_->SetRaw(kVerifierSetting, "");  // without a salt it is never read
  return {};
}

void Keyring::SwitchProfile(std::int64_t profileID) {
  std::lock_guard one(mu_);
  std::shared_ptr<const Cipher> keep = store_->Unlocked() ? installed_ : nullptr;
  lockStore();
  store_->SetProfile(profileID);
  if (!keep) return;
  auto salt = raw(kSaltSetting);
  auto verifier = raw(kVerifierSetting);
  if (salt && !salt->empty() && verifier && keep->CheckVerifier(*verifier)) installCipher(keep);
}

// ---- Helpers -------------------------------------------------------------------------

Result<std::shared_ptr<const Cipher>> Keyring::checkPassphrase(std::string_view passphrase) {
  auto salt = raw(kSaltSetting);
  if (!salt) return std::unexpected(salt.error());
  auto verifier = raw(kVerifierSetting);
  if (!verifier) return std::unexpected(verifier.error());
  if (salt->empty() || verifier->empty()) return Fail("no passphrase configured");
  auto saltBytes = DecodeBase64(*salt);
  if (!saltBytes) return Fail("corrupt salt");
  auto key = DeriveKey(passphrase, *saltBytes, options_.iterations);
  if (!key) return FailWrap("derive key", key.error());
  auto cipher = New(key->bytes);
  if (!cipher) return FailWrap("cipher", cipher.error());
  if (!(*cipher)->CheckVerifier(*verifier)) return Fail("wrong passphrase");
  return cipher;
}

Result<std::vector<Keyring::Held>> Keyring::gather(const Cipher* cipher) {
  std::vector<Held> out;
  const std::string scope = options_.scope();
  for (std::string_view base : SensitiveSettingNames()) {
    std::string names[] = {std::string(base), scope.empty() ? std::string() : scope + std::string(base)};
    for (auto& name : names) {
      if (name.empty()) continue;
      auto stored = raw(name);
      if (!stored) return std::unexpected(stored.error());
      if (stored->empty()) continue;
      // Opened as the store opens it; a value that does not open (damaged,
      // or sealed under another key) is left where it is.
      Result<std::string> clear = IsEncrypted(*stored) ? (cipher ? cipher->Decrypt(*stored) : Fail("locked"))
                                                       : atRest_->Decrypt(*stored);
      if (!clear || clear->empty()) continue;
      out.push_back({std::move(name), std::move(*stored), std::move(*clear)});
    }
  }
  return out;
}

Result<std::string> Keyring::raw(std::string_view name) { return store_->GetRaw(name); }

bool Keyring::unchanged(const Held& h) {
  auto now = raw(h.name);
  return now && *now == h.stored;
}

void Keyring::installCipher(std::shared_ptr<const Cipher> cipher) {
  store_->Unlock(cipher);
  installed_ = std::move(cipher);
}

void Keyring::lockStore() {
  store_->Lock();
  installed_.reset();
}

}  // namespace karvex::secret
