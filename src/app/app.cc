#include "app/app.h"

#include <random>

#include "base/log.h"
#include "config/buildinfo.h"
#include "game/wine.h"
#include "lobby/helper_path.h"
#include "lobby/launch.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "vpn/nebula/nebula.h"
#include "vpn/noop.h"
#include "vpn/softether/softether.h"

namespace vln::app {

protocol::JoinChannelResponse forPage(const protocol::JoinChannelResponse& joined) {
  return joined.withoutPassword();
}

Json toJson(const SessionState& s) {
  Json j = Json::object();
  if (s.Joined) j["joined"] = protocol::toJson(forPage(*s.Joined));
  return j;
}

Json toJson(const InitInfo& i) {
  Json j = Json::object();
  j["version"] = i.Version;
  j["server"] = i.Server;
  j["username"] = i.Username;
  j["has_token"] = i.HasToken;
  j["game_dir"] = i.GameDir;
  j["game_dir_ok"] = i.GameDirOK;
  if (!i.GameDirErr.empty()) j["game_dir_err"] = i.GameDirErr;
  j["elevated"] = i.Elevated;
  if (i.Update) j["update"] = protocol::toJson(*i.Update);
  if (!i.Staged.empty()) j["staged"] = i.Staged;
  if (!i.UIVersion.empty()) j["ui_version"] = i.UIVersion;
  if (!i.UpdateErr.empty()) j["update_err"] = i.UpdateErr;
  if (i.Session) j["session"] = toJson(*i.Session);
  return j;
}

namespace {

int64_t uniformBelow(int64_t n) {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(gen);
}

Deps::Networks realNetworks() {
  auto overlay = std::make_shared<vpn::nebula::Nebula>();
  return {.nebula = overlay,
          .softether = std::make_shared<vpn::softether::SoftEther>(),
          .noop = std::make_shared<vpn::Noop>(),
          .publicKey = [overlay] { return overlay->PublicKey(); },
          .relayed = [overlay](const std::string& ip) { return overlay->Relayed(ip); }};
}

Deps::Networks orReal(std::optional<Deps::Networks> given) {
  if (given) return std::move(*given);
  return realNetworks();
}

}  // namespace

App::App(Deps deps)
    : cfg_(std::move(deps.cfg)),
      clock_(deps.clock ? deps.clock : &real_clock()),
      updater_(deps.updater ? std::move(deps.updater) : std::make_unique<updater::Updater>()),
      detectGameDir_(deps.detectGameDir ? std::move(deps.detectGameDir) : game::DetectDir),
      validateGameDir_(deps.validateGameDir ? std::move(deps.validateGameDir) : game::ValidateDir),
      elevated_(deps.elevated ? std::move(deps.elevated) : platform::isElevated),
      tools_(deps.gameTools.value_or(game::hostTools())),
      prepareNetwork_(std::move(deps.prepareNetwork)),
      randomBelow_(deps.randomBelow ? std::move(deps.randomBelow) : uniformBelow),
      tuneRealtime_(std::move(deps.tuneRealtime)),
      networks_(orReal(std::move(deps.networks))),
      nets_(networks_.nebula.get(), networks_.softether.get(), networks_.noop.get()),
      helperPath_(deps.helperPath ? std::move(deps.helperPath) : lobby::HelperPath),
      helperReady_(deps.helperReady ? std::move(deps.helperReady) : lobby::Ready),
      cheatTools_(deps.cheatTools ? std::move(deps.cheatTools) : game::CheatTools),
      runLobby_(deps.runLobby ? std::move(deps.runLobby) : lobby::Run),
      netClock_(deps.netClock ? deps.netClock : &real_clock()),
      probeConfig_(deps.probe),
      // On Linux the box runs in the game's Wine prefix, started from the
      // same helper file and in the same prefix as the room's lobby run.
      // Windows shows it from this process: no Wine prefix to look up.
#ifdef _WIN32
      presenter_(deps.presenter ? std::move(deps.presenter) : ingame::hostPresenter()),
#else
      presenter_(deps.presenter ? std::move(deps.presenter)
                                : ingame::hostPresenter({
                                      .ready = [this] { return helperReady_(cfg_->Get().GameDir); },
                                      .program = [this] { return helperPath_(); },
                                      .prefix = [this] { return game::wine::prefixOf(cfg_->Get().GameDir); },
                                  })),
#endif
      localIP_(deps.localIP ? std::move(deps.localIP) : app::localIP),
      ui_(std::move(deps.ui)),
      http_(deps.http ? deps.http : &updater::downloadClient()) {
  if (!cfg_) cfg_ = config::Store::Load();
  if (!prepareNetwork_) {
    // The system check asks whether the overlay engine can run here.
    prepareNetwork_ = [overlay = networks_.nebula](const Context& ctx) {
      return overlay->Prepare(ctx, [](const std::string& text) { log::line(text); });
    };
  }
  auto [life, end] = with_cancel(background());
  life_ = life;
  endLife_ = end;
  // The REST client reads its values at every request, so a new token, a
  // new server or a newly applied game manifest is sent at once.
  config::Store* store = cfg_.get();
  api_.BaseURL = [store] { return store->ServerURL(); };
  api_.Token = [this] { return currentToken(); };
  api_.GameManifest = [store] { return store->ManifestFor("aoe1"); };
  api_.InstallID = [store] { return store->Get().InstallID; };
  http::Options noRedirects = api::Client::defaultHTTPOptions();
  noRedirects.followRedirects = false;
  pageApi_.BaseURL = api_.BaseURL;
  pageApi_.Token = api_.Token;
  pageApi_.GameManifest = api_.GameManifest;
  pageApi_.InstallID = api_.InstallID;
  pageApi_.HTTP = http::Client(noRedirects);
}

App::~App() {
  {
    std::lock_guard lock(alive_->mu);
    alive_->alive = false;
  }
  endLife_();
  CancelFunc renewStop;
  {
    std::lock_guard lock(mu_);
    renewStop = std::move(renewStop_);
    renewStop_ = nullptr;
  }
  if (renewStop) renewStop();
  CancelFunc netStop;
  {
    std::lock_guard lock(mu_);
    netStop = std::move(netStop_);
  }
  if (netStop) netStop();
  if (netThread_.joinable()) netThread_.join();
  stopRealtime();
  tasks_.wait();
}

void App::startup(const Context& ctx, Shell& shell) {
  {
    std::lock_guard lock(mu_);
    ctx_ = ctx;
    shell_ = &shell;
    started_ = true;
  }
  updater_->Cleanup();
  watchUI();
  tasks_.go([this] { syncUI(); });
  if (netThread_.joinable()) return;
  auto [netCtx, netStop] = with_cancel(ctx);
  {
    std::lock_guard lock(mu_);
    netStop_ = netStop;
  }
  // A thread of its own, not one of App's tasks: it runs for App's whole
  // life, and waiting for the tasks must not wait for it.
  netThread_ = std::thread([this, netCtx = netCtx] {
    platform::nameThread("vln-netloop");
    netLoop(netCtx);
  });
}

void App::shutdown() {
  auto [ctx, cancel] = with_timeout(background(), std::chrono::seconds(15));
  CancelGuard guard(cancel);
  leave(ctx);
  stopRealtime();
}

bool App::gameRunningNow() {
  std::lock_guard lock(mu_);
  return gameRunning_;
}

Context App::appContext() {
  std::lock_guard lock(mu_);
  return started_ ? ctx_ : background();
}

void App::emit(const std::string& name, const Json& payload) {
  Shell* shell;
  {
    std::lock_guard lock(mu_);
    if (!started_) return;
    shell = shell_;
  }
  shell->Emit(name, payload);
}

void App::progress(const std::string& text) {
  log::line(text);
  emit("progress", text);
}

Error App::wrap(const Error& err) {
  if (auto req = api::IsUpdateRequired(err); req && req->Update) requireUpdate(*req->Update);
  return err;
}

std::string App::currentToken() {
  std::lock_guard lock(mu_);
  return token_;
}

vln::Status App::lockBusy() {
  std::lock_guard lock(mu_);
  if (busy_) return fail("đang xử lý, vui lòng đợi");
  busy_ = true;
  return {};
}

void App::unlockBusy() {
  std::lock_guard lock(mu_);
  busy_ = false;
}

void App::later(Duration d, std::function<void()> fn) {
  clock_->after(d, [alive = alive_, this, fn = std::move(fn)] {
    std::lock_guard lock(alive->mu);
    if (alive->alive) tasks_.go(fn);
  });
}

bool App::realtimeRunning() {
  std::lock_guard lock(mu_);
  return rt_ != nullptr;
}

std::optional<protocol::RoomLaunch> App::currentRoom() {
  std::lock_guard lock(mu_);
  return room_;
}

void App::setRoom(std::optional<protocol::RoomLaunch> room) {
  std::lock_guard lock(mu_);
  room_ = std::move(room);
}

std::vector<protocol::RoomMember> App::roomMembers() {
  std::lock_guard lock(mu_);
  return roomMembers_;
}

void App::setGameRunning(bool running) {
  std::lock_guard lock(mu_);
  gameRunning_ = running;
}

void App::setJoined(std::optional<protocol::JoinChannelResponse> joined, vpn::Network* net) {
  std::lock_guard lock(mu_);
  joined_ = std::move(joined);
  activeNet_ = net;
}

std::optional<protocol::JoinChannelResponse> App::joined() {
  std::lock_guard lock(mu_);
  return joined_;
}

std::optional<protocol::Bootstrap> App::bootstrap() {
  std::lock_guard lock(mu_);
  return boot_;
}

std::optional<protocol::UpdateInfo> App::takeHeldUpdate() {
  std::lock_guard lock(mu_);
  if (!updateAfter_) return std::nullopt;
  updateAfter_ = false;
  return pendingUpdate_;
}

}  // namespace vln::app
