/*
 * Encrypts values into printable text and back, with a key loaded from a file in a given folder.
 * Sealing fetches the key, making folder and file when absent, and encrypts under a fresh nonce;
 * opening decodes, checks the length, fetches the key without ever making one, and decrypts. A
 * Sealer caches its key under its mutex after the first successful load, and the free functions
 * share one Sealer per folder through a static map.
 */
#include "core/userkey/sealed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace karvex::sealed {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

std::unexpected<Error> fail(std::string_view what) { return Fail(fmt::format("sealed: {}", what)); }
std::unexpected<Error> failErrno(std::string_view what, const std::filesystem::path& p) {
  // errno is copied first because building the message may change it. ENOENT alone becomes
  // NotFound here, the kind on which key() makes a new file, so a permission error does not lead
  // to one.
  int err = errno;
  return Fail(fmt::format("sealed: {} {}: {}", what, p.string(), std::strerror(err)),
              err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
}

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (len < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = 0;
  // 29 bytes encode to 40 characters with one '='; the decoder reports 30, and taking off the
  // padding restores 29. Open finds the tag by counting from the total length, so a wrong length
  // would misplace it.
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(len) - pad);
  return out;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Reads the key from an open file after checking that only its owner, this
// user, can reach it.
Result<std::string> readKey(int fd, const std::filesystem::path& file) {
  struct stat st {};
  // Inspecting the descriptor instead of the path means the checks and the read concern the same
  // file, even if the name is changed in between.
  if (::fstat(fd, &st) != 0) return failErrno("cannot inspect", file);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(fmt::format("key file {} is not a plain file of this user", file.string()));
  }
  if ((st.st_mode & 077) != 0) {
    return fail(fmt::format("key file {} may be read by other users (mode {:o}); make it private with chmod 600",
                            file.string(), st.st_mode & 0777));
  }
  // One byte more than a key is asked for, so a file that is too long shows up as a read of 33 and
  // is refused like a short one.
  std::string key(kKeySize + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  if (n < 0) return failErrno("cannot read", file);
  if (static_cast<std::size_t>(n) != kKeySize) {
    OPENSSL_cleanse(key.data(), key.size());
    return fail(fmt::format("key file {} is damaged", file.string()));
  }
  key.resize(kKeySize);
  return key;
}

Result<std::string> openKeyFile(const std::filesystem::path& file) {
  // With O_NOFOLLOW a symbolic link at the key's name fails to open, with an error other than
  // ENOENT, so key() does not go on to create a file.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failErrno("cannot open", file);
  auto key = readKey(fd, file);
  ::close(fd);
  return key;
}

// Makes the folder, private, when it is missing. A folder that exists is
// left as its owner set it: the key file itself is private.
Status makeFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failErrno("cannot create", dir);
  return {};
}

// Writes a new random key beside the final name and links it into place, so
// that a reader never sees a half-written key and, of two processes making
// one at once, the first to link wins and the other reads its key.
Status createKeyFile(const std::filesystem::path& file) {
  unsigned char key[kKeySize];
  if (RAND_bytes(key, sizeof key) != 1) return fail("no random bytes for a key");
  std::string tmpl = file.string() + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    OPENSSL_cleanse(key, sizeof key);
    return failErrno("cannot create", file);
  }
  // fsync comes before the link, so the key's bytes are flushed before the final name exists.
  // errno is kept because the later calls may overwrite it.
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) &&
            ::fsync(fd) == 0;
  int saved = errno;
  OPENSSL_cleanse(key, sizeof key);
  ::close(fd);
  if (!ok) {
    ::unlink(tmpl.c_str());
    errno = saved;
    return failErrno("cannot write", file);
  }
  // link() fails with EEXIST where rename() would replace the other process's key and leave values
  // sealed under it unopenable. EEXIST therefore counts as success, and the caller must read the
  // file to learn which key was kept.
  int linked = ::link(tmpl.c_str(), file.c_str());
  saved = errno;
  ::unlink(tmpl.c_str());
  if (linked != 0 && saved != EEXIST) {
    errno = saved;
    return failErrno("cannot create", file);
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> KeyDir() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
  };
  if (auto d = env("KARVEX_CONFIG_DIR"); !d.empty()) return std::filesystem::path(d);
  if (auto d = env("XDG_CONFIG_HOME"); !d.empty()) return std::filesystem::path(d) / "karvex";
  if (auto d = env("HOME"); !d.empty()) return std::filesystem::path(d) / ".config" / "karvex";
  return fail("no configuration folder (HOME is not set)");
}

bool IsSealed(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

Sealer::Sealer(std::filesystem::path dir) : dir_(std::move(dir)) {}

Result<std::string> Sealer::key(bool create) {
  // The lock is held through loading and creation, so threads sharing this Sealer touch the file
  // one at a time.
  std::lock_guard lock(mu_);
  if (!key_.empty()) return key_;
  auto file = dir_ / kKeyFileName;
  auto key = openKeyFile(file);
  if (!key && key.error().Is(ErrorKind::NotFound) && create) {
    if (auto s = makeFolder(dir_); !s) return std::unexpected(s.error());
    if (auto s = createKeyFile(file); !s) return std::unexpected(s.error());
    // Reads whatever key now has the name, which may be another process's, and puts it through the
    // usual checks.
    key = openKeyFile(file);
  }
  if (!key) return key;
  key_ = std::move(*key);
  return key_;
}

Result<std::string> Sealer::Seal(std::string_view plain, std::string_view prefix) {
  if (plain.empty()) return std::string();
  auto k = key(true);
  if (!k) return std::unexpected(k.error());

  // Layout is nonce, cipher text, tag; GCM adds no padding, so "pw" takes 12 + 2 + 16 = 30 bytes,
  // or 40 characters after the prefix.
  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(out.data(), kNonceSize) != 1) return fail("no random bytes for a nonce");
  CipherCtx c;
  int len = 0;
  auto key_bytes = reinterpret_cast<const unsigned char*>(k->data());
  // The order matters: cipher, nonce length, key and nonce, then the prefix as authenticated data
  // (null output buffer), then the text, and the tag only after the final call.
  bool ok = c.ctx != nullptr && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key_bytes, out.data()) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(prefix.data()),
                              static_cast<int>(prefix.size())) == 1 &&
            EVP_EncryptUpdate(c.ctx, out.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + plain.size()) == 1;
  // Wipes only this call's copy; key_ stays loaded for the next one.
  OPENSSL_cleanse(k->data(), k->size());
  if (!ok) return fail("cannot seal the value");
  return std::string(prefix) + base64(out.data(), out.size());
}

Result<std::string> Sealer::Open(std::string_view text, std::string_view prefix) {
  if (!IsSealed(text, prefix)) return std::string(text);
  auto raw = unbase64(text.substr(prefix.size()));
  // Below 28 bytes there is no room for nonce and tag, and the subtraction for n would wrap round.
  if (!raw || raw->size() < kNonceSize + kTagSize) return fail("the sealed value is damaged");
  // A newly made key could not open an existing value, so a missing file is an error here.
  auto k = key(false);
  if (!k) return std::unexpected(k.error());

  auto bytes = reinterpret_cast<unsigned char*>(raw->data());
  std::size_t n = raw->size() - kNonceSize - kTagSize;
  std::string plain(n, '\0');
  CipherCtx c;
  int len = 0;
  auto key_bytes = reinterpret_cast<const unsigned char*>(k->data());
  // The bytes written to plain are unverified until EVP_DecryptFinal_ex compares the tag, which
  // must be set before it. A changed prefix, nonce, cipher text or key fails there, and the output
  // is wiped.
  bool ok = c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key_bytes, bytes) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(prefix.data()),
                              static_cast<int>(prefix.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceSize,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, bytes + kNonceSize + n) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  OPENSSL_cleanse(k->data(), k->size());
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail("the sealed value does not open with this user's key");
  }
  return plain;
}

namespace {

Result<Sealer*> userSealer() {
  auto dir = KeyDir();
  if (!dir) return std::unexpected(dir.error());
  static std::mutex mu;
  static std::map<std::filesystem::path, std::unique_ptr<Sealer>> sealers;
  std::lock_guard lock(mu);
  // operator[] leaves a null pointer for a new folder. Entries are never removed and the Sealer
  // lives on the heap, so the returned pointer stays valid after the lock is released, even as the
  // map grows.
  auto& s = sealers[*dir];
  if (!s) s = std::make_unique<Sealer>(*dir);
  return s.get();
}

}  // namespace

Result<std::string> Seal(std::string_view plain, std::string_view prefix) {
  auto s = userSealer();
  if (!s) return std::unexpected(s.error());
  return (*s)->Seal(plain, prefix);
}

Result<std::string> Open(std::string_view text, std::string_view prefix) {
  auto s = userSealer();
  if (!s) return std::unexpected(s.error());
  return (*s)->Open(text, prefix);
}

}  // namespace karvex::sealed
