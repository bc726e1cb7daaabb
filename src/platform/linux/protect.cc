#include "platform/linux/protect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/platform.h"

namespace vln::platform {

namespace fs = std::filesystem;

namespace {

constexpr char kVersion = 1;
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

std::string readSmallFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return s;
}

// Writes a new key to a private temporary file beside path and flushes it to
// disk, then gives it the key's name and flushes the folder: a key file is
// whole or absent, also after a power loss (a key that vanished while the
// settings sealed with it stayed would lock the player out of the
// remembered session, and an empty one would stop every later login from
// being remembered). Without `over`, the name is only taken when free
// (link(2)): of two processes making the key at once, one wins and the
// other reads it. Returns false when another key got there first.
Result<bool> writeKeyFile(const fs::path& path, const std::string& key, bool over) {
  std::string tmpl = path.string() + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());  // 0600
  if (fd < 0) return fail("token key file " + path.string() + ": " + std::strerror(errno));
  const fs::path tmp = tmpl;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail("token key file " + path.string() + ": " + std::strerror(errno));
  }
  bool ok = std::fwrite(key.data(), 1, key.size(), f) == key.size();
  auto synced = ok ? syncFile(f) : Status{};
  ok = (std::fclose(f) == 0) && ok && synced.has_value();
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail("token key file " + path.string() + ": write failed");
  }
  traceFileOp("sync", tmp);
  if (over) {
    if (auto ec = replaceFile(tmp, path)) {
      ::unlink(tmp.c_str());
      return fail("token key file " + path.string() + ": " + ec.message());
    }
  } else {
    int linked = ::link(tmp.c_str(), path.c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
      if (err == EEXIST) return false;
      return fail("token key file " + path.string() + ": " + std::strerror(err));
    }
  }
  traceFileOp("rename", tmp, path);
  (void)syncDir(path.parent_path());
  return true;
}

// Reads the key file, or makes it when missing. A key file of the wrong
// size (cut short by a crash of an earlier version) is replaced: whatever
// it sealed could not be opened anyway, and the player logs in again.
Result<std::string> loadKeyFile(const fs::path& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool damaged = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      std::string key(kKeyLen + 1, '\0');
      ssize_t n = ::read(fd, key.data(), key.size());
      ::close(fd);
      if (n == static_cast<ssize_t>(kKeyLen)) {
        key.resize(kKeyLen);
        return key;
      }
      damaged = true;
    } else if (errno != ENOENT) {
      return fail("token key file " + path.string() + ": " + std::strerror(errno));
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    std::string key(kKeyLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeyLen)) != 1) {
      return fail("token key: random source failed");
    }
    auto written = writeKeyFile(path, key, damaged);
    if (!written) return fail(written.error());
    if (*written) return key;
  }
  return fail("token key file " + path.string() + ": cannot be read");
}

Result<std::string> deriveKey(const TokenSealer& s) {
  auto fileKey = loadKeyFile(s.keyFile);
  if (!fileKey) return fail(fileKey.error());
  std::string info = "LangVelmora token v1\n" + s.machineId + "\n" + std::to_string(s.uid);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), fileKey->data(), static_cast<int>(fileKey->size()),
            reinterpret_cast<const unsigned char*>(info.data()), info.size(), out, &len) ||
      len != kKeyLen) {
    return fail("token key: derivation failed");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

Result<std::string> TokenSealer::seal(std::string_view plain) const {
  auto key = deriveKey(*this);
  if (!key) return fail(key.error());
  std::string out(1 + kNonceLen + plain.size() + kTagLen, '\0');
  out[0] = kVersion;
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + 1);
  if (RAND_bytes(nonce, kNonceLen) != 1) return fail("protect: random source failed");
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> c(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* ct = reinterpret_cast<unsigned char*>(out.data() + 1 + kNonceLen);
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()), nonce) != 1 ||
      EVP_EncryptUpdate(c.get(), ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), ct + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, ct + plain.size()) != 1) {
    return fail("protect: encryption failed");
  }
  return out;
}

Result<std::string> TokenSealer::open(std::string_view blob) const {
  if (blob.size() < 1 + kNonceLen + kTagLen || blob[0] != kVersion) return fail("unprotect: not a protected blob");
  auto key = deriveKey(*this);
  if (!key) return fail(key.error());
  size_t ctLen = blob.size() - 1 - kNonceLen - kTagLen;
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + 1);
  const auto* ct = nonce + kNonceLen;
  std::string tag(blob.substr(1 + kNonceLen + ctLen));
  std::string out(ctLen, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> c(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()), nonce) != 1 ||
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &len, ct, static_cast<int>(ctLen)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) != 1) {
    return fail("unprotect: the data was protected by another user, machine or key");
  }
  return out;
}

TokenSealer TokenSealer::forCurrentUser() {
  TokenSealer s;
  fs::path data;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) data = x;
  else if (const char* h = std::getenv("HOME"); h && *h) data = fs::path(h) / ".local" / "share";
  else data = ".";
  s.keyFile = data / "LangVelmora" / "token.key";
  s.machineId = readSmallFile("/etc/machine-id");
  if (s.machineId.empty()) s.machineId = readSmallFile("/var/lib/dbus/machine-id");
  while (!s.machineId.empty() && (s.machineId.back() == '\n' || s.machineId.back() == ' ')) s.machineId.pop_back();
  s.uid = ::getuid();
  return s;
}

Result<std::string> protectData(std::string_view plain) {
  if (plain.empty()) return std::string();
  return TokenSealer::forCurrentUser().seal(plain);
}

Result<std::string> unprotectData(std::string_view blob) {
  if (blob.empty()) return std::string();
  return TokenSealer::forCurrentUser().open(blob);
}

}  // namespace vln::platform
