// The real overlay engine: the nebula program as a child process, driven
// through its SSH admin server on 127.0.0.1 with keys made for the run.
//
// The configuration (which holds the private key) and the admin server's
// host key are written 0600 into a 0700 runtime folder of their own, and
// the folder is removed as soon as the engine answers on its admin port:
// the engine has read both by then. The engine's output goes through the
// engine-log filter; an engine that ends by itself is no longer "started".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "vpn/enginelog.h"
#include "vpn/nebula/engine.h"

namespace vln::vpn::nebula {

struct ProcessEngineOptions {
  // The engine program; default: findEngine on this machine.
  std::function<Result<std::filesystem::path>()> program;
  // Where runtime folders are made; default: $XDG_RUNTIME_DIR, else the
  // system's temporary folder.
  std::filesystem::path runtimeRoot;
  // Receives the engine's kept log lines; default: the program's log.
  EngineLog::Sink logSink;
  // How long create waits for the admin server to answer.
  Duration readyTimeout = std::chrono::seconds(15);
};

std::shared_ptr<Engine> processEngine(ProcessEngineOptions options = {});

}  // namespace vln::vpn::nebula
