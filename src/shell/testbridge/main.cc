// vln-testbridge: the client's App and page over HTTP + WebSocket on
// 127.0.0.1 for browser tests and for machines without a display. Prints
// the page's address (with its random token) and runs until asked to end
// (SIGINT or SIGTERM; on Windows Ctrl+C, Ctrl+Break or its console
// closing). The community server comes from VLN_SERVER as for the client.
// VLN_TEST_HELPER names a stand-in for the lobby helper: it is started
// directly (no Wine, no embedded helper) with the helper's arguments, so
// end-to-end tests can play a room's game without the game.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "base/log.h"
#include "config/config.h"
#include "lobby/launch.h"
#include "platform/platform.h"
#include "shell/page.h"
#include "shell/testbridge/testbridge.h"
#include "uibundle/store.h"

int main() {
  using namespace vln;
  // Before any thread starts: the threads must leave the requests to the
  // main thread's wait below.
  platform::catchStopRequests();

  auto builtin = std::make_shared<uibundle::MemFS>(shell::builtinPageFiles());
  app::Deps deps;
  deps.cfg = config::Store::Load();
  if (const char* fake = std::getenv("VLN_TEST_HELPER"); fake && *fake) {
    std::string helper = fake;
    deps.helperPath = [helper]() -> Result<std::filesystem::path> { return std::filesystem::path(helper); };
    deps.helperReady = [](const std::string&) { return vln::Status{}; };
    deps.runLobby = [helper](const Context& ctx, const lobby::EventFunc& onEvent, const lobby::Options& o) {
      return lobby::runCommand(ctx, onEvent, {helper, lobby::helperArgs(o)});
    };
  }
  app::App application(std::move(deps));
  shell::TestBridge bridge(application, [builtin](std::string_view name) { return builtin->ReadFile(name); });
  bridge.start();
  std::printf("test bridge: %s\n", bridge.url().c_str());
  std::fflush(stdout);

  platform::waitForStopRequest();
  application.shutdown();
  if (application.gameRunningNow()) {
    // As the client does: the process ends, the game goes on.
    log::line("exit: the game still runs; leaving it running");
    log::closeFile();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
