// A client of the engine's SSH admin server on loopback. Both keys are
// made for one engine run and never leave the runtime folder: the engine's
// host key is pinned, and only our user key is authorised.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace vln::vpn::nebula {

// An ed25519 key pair made in memory.
class SshKey {
 public:
  static Result<SshKey> generate();
  SshKey(SshKey&&) noexcept;
  SshKey& operator=(SshKey&&) noexcept;
  ~SshKey();

  // The private key in OpenSSH's file form, for the engine's host_key file.
  Result<std::string> privateFile() const;
  // "ssh-ed25519 AAAA…", for the engine's authorized_users.
  Result<std::string> publicLine() const;
  void* raw() const { return key_; }

 private:
  explicit SshKey(void* key) : key_(key) {}
  void* key_ = nullptr;
};

class SshAdmin {
 public:
  // Connects to 127.0.0.1:port, checks that the server's key is hostKey and
  // logs in as user with userKey. Each network step gives up after timeoutMs.
  static Result<std::unique_ptr<SshAdmin>> connect(int port, const SshKey& hostKey, const std::string& user,
                                                   const SshKey& userKey, int timeoutMs);
  ~SshAdmin();

  // Runs one admin command and gives what it printed. Safe from any thread
  // (one command at a time).
  Result<std::string> run(const std::string& command);

 private:
  explicit SshAdmin(void* session) : session_(session) {}
  std::mutex mu_;
  void* session_;
  int timeoutMs_ = 2000;
};

}  // namespace vln::vpn::nebula
