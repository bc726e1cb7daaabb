#include "vpn/nebula/sshadmin.h"

#include <libssh/libssh.h>

#include <cstdlib>

namespace vln::vpn::nebula {
namespace {

ssh_key K(void* k) { return static_cast<ssh_key>(k); }
ssh_session S(void* s) { return static_cast<ssh_session>(s); }

}  // namespace

Result<SshKey> SshKey::generate() {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return fail("ssh key: generation failed");
  return SshKey(key);
}

SshKey::SshKey(SshKey&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
SshKey& SshKey::operator=(SshKey&& o) noexcept {
  std::swap(key_, o.key_);
  return *this;
}
SshKey::~SshKey() {
  if (key_) ssh_key_free(K(key_));
}

Result<std::string> SshKey::privateFile() const {
  // libssh writes keys only to files or base64 blobs; the OpenSSH form is
  // the base64 export wrapped in its PEM-like armour.
  char* b64 = nullptr;
  if (ssh_pki_export_privkey_base64(K(key_), nullptr, nullptr, nullptr, &b64) != SSH_OK) {
    return fail("ssh key: export failed");
  }
  std::string text(b64);
  std::free(b64);
  return text;
}

Result<std::string> SshKey::publicLine() const {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(K(key_), &b64) != SSH_OK) return fail("ssh key: public export failed");
  std::string line = std::string("ssh-ed25519 ") + b64;
  std::free(b64);
  return line;
}

Result<std::unique_ptr<SshAdmin>> SshAdmin::connect(int port, const SshKey& hostKey, const std::string& user,
                                                    const SshKey& userKey, int timeoutMs) {
  ssh_session s = ssh_new();
  if (!s) return fail("ssh: no session");
  std::unique_ptr<SshAdmin> admin(new SshAdmin(s));
  admin->timeoutMs_ = timeoutMs;
  long timeoutUsec = long(timeoutMs) * 1000;
  unsigned int uport = static_cast<unsigned int>(port);
  int noConfig = 0;
  ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(s, SSH_OPTIONS_PORT, &uport);
  ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &timeoutUsec);
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, "ssh-ed25519");
  // Nothing on disk is consulted: the host key is pinned below.
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  if (ssh_connect(s) != SSH_OK) return fail(std::string("ssh connect: ") + ssh_get_error(s));
  ssh_key server = nullptr;
  if (ssh_get_server_publickey(s, &server) != SSH_OK) return fail("ssh: no host key");
  bool same = ssh_key_cmp(server, K(hostKey.raw()), SSH_KEY_CMP_PUBLIC) == 0;
  ssh_key_free(server);
  if (!same) return fail("ssh: the admin server's host key is not the engine's");
  if (ssh_userauth_publickey(s, nullptr, K(userKey.raw())) != SSH_AUTH_SUCCESS) {
    return fail(std::string("ssh login: ") + ssh_get_error(s));
  }
  return admin;
}

SshAdmin::~SshAdmin() {
  if (session_) {
    ssh_disconnect(S(session_));
    ssh_free(S(session_));
  }
}

Result<std::string> SshAdmin::run(const std::string& command) {
  std::lock_guard lock(mu_);
  ssh_session s = S(session_);
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) return fail(std::string("ssh channel: ") + ssh_get_error(s));
  struct Free {
    ssh_channel ch;
    ~Free() {
      ssh_channel_close(ch);
      ssh_channel_free(ch);
    }
  } guard{ch};
  if (ssh_channel_open_session(ch) != SSH_OK) return fail(std::string("ssh open: ") + ssh_get_error(s));
  if (ssh_channel_request_exec(ch, command.c_str()) != SSH_OK) {
    return fail(std::string("ssh exec: ") + ssh_get_error(s));
  }
  std::string out;
  char buf[4096];
  while (true) {
    int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, timeoutMs_);
    if (n == SSH_ERROR) return fail(std::string("ssh read: ") + ssh_get_error(s));
    if (n == 0) {
      if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) break;
      return fail("ssh read: no answer from the engine");
    }
    out.append(buf, size_t(n));
    if (out.size() > (16 << 20)) return fail("ssh read: answer too long");
  }
  return out;
}

}  // namespace vln::vpn::nebula
