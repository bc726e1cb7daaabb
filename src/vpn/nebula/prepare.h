// What the engine needs before it can run, checked before every join and by
// the system check.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace vln::vpn::nebula {

// Where the checks look; the defaults describe this machine.
struct EngineHost {
  std::filesystem::path programDir;  // folder of the running program ("" when unknown)
  std::string searchPath;            // PATH
  std::filesystem::path tunDevice = "/dev/net/tun";
  bool elevated = false;  // root or CAP_NET_ADMIN
  // True when the program file carries the cap_net_admin file capability.
  std::function<bool(const std::filesystem::path&)> hasNetAdmin;
  // True when this user may run the program file (a packaged engine with
  // the capability is runnable by one group only); unset: always.
  std::function<bool(const std::filesystem::path&)> canRun;

  static EngineHost current();
};

// The engine program: dist/nebula/nebula beside the program, else nebula on
// the search path. An engine beside the program that this user may not run
// is an error that says how to be let in (not a reason to take another one,
// which would lack the capability).
Result<std::filesystem::path> findEngine(const EngineHost& host);

// The engine program is there, the tun device too, and the engine will be
// allowed to create its adapter (this process may, or the program carries
// the file capability); otherwise a text that says what to do.
vln::Status prepareEngine(const EngineHost& host);

// What this machine needs: on Linux prepareEngine; on Windows the Wintun
// library in its place beside the program (installWintun).
vln::Status preparePlatform(const Context& ctx);

}  // namespace vln::vpn::nebula
