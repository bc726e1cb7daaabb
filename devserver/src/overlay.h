// Real overlay credentials for the channels: the dev server keeps its own
// nebula certificate authority (made once with `nebula-cert ca`), signs each
// joining client's X25519 public key for the client's address in the
// channel's /24 with the channel's code as its group, and runs one
// lighthouse process per channel (relaying on, no adapter of its own) at
// <host>:<first port + channel id - 1>.
//
// The CA lives in <data>/nebula (0700): ca.crt and ca.key (0600). Lighthouse
// certificates are made afresh at every start; client certificates are never
// kept.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "protocol/records.h"

namespace vln::devserver {

struct OverlayOptions {
  // Host name or address at which players reach the lighthouses.
  std::string host = "127.0.0.1";
  // Address the lighthouses bind; the dev server's own listen host.
  std::string listenHost = "127.0.0.1";
  // UDP port of the first channel's lighthouse.
  int firstPort = 4242;
  // False when the lighthouses run elsewhere: credentials only.
  bool lighthouses = true;
  std::string nebulaCert = "nebula-cert";
  std::string nebula = "nebula";
};

// A channel as the overlay needs it.
struct OverlayChannel {
  int64_t id = 0;
  std::string code;    // the certificates' group
  std::string subnet;  // "a.b.c.0/24"
};

class Overlay {
 public:
  // Opens (or creates on first use) the CA in dir.
  static Result<std::unique_ptr<Overlay>> open(const std::filesystem::path& dir, OverlayOptions opts);
  ~Overlay();  // stops the lighthouses
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Starts the channel's lighthouse unless it runs already; waits until the
  // engine says it is active.
  Status startLighthouse(const OverlayChannel& ch);
  // The lighthouse's overlay address: host 1 of the channel's /24.
  static Result<std::string> lighthouseIP(const std::string& subnet);

  // A certificate for the client's raw X25519 public key at ip (inside the
  // channel's /24), valid for the given seconds, with what the client needs
  // to reach the channel's lighthouse.
  Result<protocol::NebulaConfig> issue(const OverlayChannel& ch, const std::string& name, const std::string& ip,
                                       const std::array<uint8_t, 32>& publicKey, int64_t seconds);

  // Process ids of the running lighthouses (by channel id), for checks.
  std::map<int64_t, pid_t> lighthousePids() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  Overlay(std::filesystem::path dir, OverlayOptions opts) : dir_(std::move(dir)), opts_(std::move(opts)) {}
  Status ensureCA();
  int portOf(const OverlayChannel& ch) const;
  // Runs nebula-cert with args; its output names what went wrong.
  Status certTool(const std::vector<std::string>& args);
  // A fresh private folder under dir_, for files nebula-cert must write.
  Result<std::filesystem::path> scratch();

  std::filesystem::path dir_;
  OverlayOptions opts_;
  std::string caPEM_;
  mutable std::mutex mu_;
  std::map<int64_t, pid_t> lighthouses_;
};

}  // namespace vln::devserver
