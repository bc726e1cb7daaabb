// Zera Velmora: start-up of the client program. The order matters: the
// files lock decides who owns the log, the staged update and the UI
// bundles; a staged update is installed before any window exists.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/bindings.h"
#include "base/files.h"
#include "base/log.h"
#include "config/buildinfo.h"
#include "config/config.h"
#include "platform/platform.h"
#include "shell/page.h"
#include "shell/window.h"
#include "uibundle/store.h"

#ifdef VLN_DEMO_STANDIN
#include "demo/standin.h"
#endif

int main() {
  using namespace vln;
  const auto started = std::chrono::steady_clock::now();
  const bool first = platform::firstInstance("LangVelmora-files-7f3c");

  const auto dir = config::Dir();
  if (files::makeDirs(dir, files::kPrivateDir) && first) {
    // Emptied at each start of the first process; a second process writes
    // to standard error, which a windowed program does not show.
    (void)log::openFile(dir / "client.log");
  }
  log::printf("Lang Velmora {} starting", buildinfo::Version);

  app::Deps deps;
  deps.cfg = config::Store::Load();
#ifdef VLN_DEMO_STANDIN
  // Only the demo program (vln-demo, started by scripts/demo) is built with
  // this: the stand-in helper's path is fixed at build time and the
  // stand-in's folder comes from scripts/demo.
  const char* standInDir = std::getenv("VLN_DEMO_GAME");
  std::optional<demo::StandIn> standIn =
      demo::standInFor(deps.cfg->Get().GameDir, standInDir ? standInDir : "", VLN_DEMO_STANDIN);
  if (standIn) {
    demo::useStandIn(deps, *standIn);
    log::printf("demo: no game on this machine, using the stand-in game in {} (helper {})", standIn->gameDir,
                standIn->helper);
  }
#endif
  app::App application(std::move(deps));
#ifdef VLN_DEMO_STANDIN
  // The stand-in's folder is the demo's, not the player's: the client
  // proper must not find it in the settings afterwards.
  auto forgetStandIn = [&] {
    if (standIn && application.cfg().Get().GameDir == standIn->gameDir) {
      (void)application.cfg().Update([](config::Config& c) { c.GameDir.clear(); });
    }
  };
  // Ctrl-C in scripts/demo ends the demo, without its folder in the
  // settings either.
  demo::atStopRequest([&] {
    forgetStandIn();
    log::line("demo: stopped");
    log::closeFile();
    std::fflush(nullptr);
    std::_Exit(0);
  });
#endif

  if (first && application.updater().ApplyPending(buildinfo::Version, [&](const std::string& v) {
        return application.stagedStillOffered(v);
      })) {
    log::line("installed the staged update, restarting");
    log::closeFile();
    return 0;
  }

  auto builtin = std::make_shared<uibundle::MemFS>(shell::builtinPageFiles());
  if (builtin->empty() || !builtin->ReadFile("index.html")) {
    log::line("page files: index.html is missing from the built-in page");
    log::closeFile();
    return 1;
  }
  std::function<Result<std::string>(std::string_view)> files = [builtin](std::string_view name) {
    return builtin->ReadFile(name);
  };
  if (first) {
    std::shared_ptr<uibundle::Manager> ui = uibundle::Manager::New(builtin, dir / "ui", buildinfo::Version);
    if (!ui->Active().empty()) log::printf("using UI bundle {}", ui->Active());
    application.setUI(ui);
    files = [ui](std::string_view name) { return ui->Open(name); };
  }

  // The shell's single-instance lock: a second start opens no window.
  if (!platform::firstInstance("aoe-vln-client-7f3c")) {
    log::closeFile();
    return 0;
  }

  app::Bindings bindings(application);
  // The program's own start-up work, before the window and its web view
  // are asked for (bench/startup reads this line).
  log::printf("start-up: {} us before the window",
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  shell::WindowOptions options;
  options.title = std::string("Zera Velmora ") + buildinfo::Version;
#ifdef VLN_DEMO_STANDIN
  if (standIn) options.title += std::string(" — demo, ") + demo::kStandInNote;
#endif
  options.files = files;
  if (auto st = shell::runWindow(options, application, bindings); !st) {
    log::line(st.error().text());
    log::closeFile();
    return errors::is(st.error(), shell::errNoWebView()) ? 2 : 1;
  }
#ifdef VLN_DEMO_STANDIN
  forgetStandIn();
#endif
  if (application.gameRunningNow()) {
    // The window is closed and the channel left; the game and its helper
    // are the player's and go on. Destroying App would wait for the
    // helper's run, keeping a windowless client (and its single-instance
    // lock) alive until the game ends.
    log::line("exit: the game still runs; leaving it running");
    log::closeFile();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  log::closeFile();
  return 0;
}
