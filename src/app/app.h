// The application object: the one object the page calls, and the holder of
// the session state that the other units share (token, bootstrap record,
// joined channel, active network, realtime client, current room). Every
// live notification to the page leaves through emit.
//
// Locking: mu_ guards the session fields below and is held only around
// reads and writes of them, never across a server request, a provider call,
// a file access or an event. The one lock taken while it is held is the
// settings store's.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/realtime.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/tasks.h"
#include "config/config.h"
#include "game/game.h"
#include "ingame/ingame.h"
#include "lobby/launch.h"
#include "probe/monitor.h"
#include "protocol/records.h"
#include "uibundle/store.h"
#include "update/updater.h"
#include "vpn/network.h"
#include "vpn/registry.h"

namespace vln::app {

// What the application asks of the desktop window around the page.
class Shell {
 public:
  virtual ~Shell() = default;
  // One named event with one JSON payload to the page.
  virtual void Emit(const std::string& name, const Json& payload) = 0;
  // Opens an address in the user's browser.
  virtual void OpenURL(const std::string& url) = 0;
  // A folder-choice dialog opened at startDir (none when empty); "" when
  // the user cancels.
  virtual Result<std::string> ChooseFolder(const std::string& title, const std::string& startDir) = 0;
  // Reloads the page in the window.
  virtual void Reload() = 0;
};

// The one way a channel credential is handed to the page (start-up facts,
// join answers, events): the account password stays with the code that
// connects and never reaches the page.
protocol::JoinChannelResponse forPage(const protocol::JoinChannelResponse& joined);

// What a page that was reloaded needs to carry on inside the session.
struct SessionState {
  std::optional<protocol::JoinChannelResponse> Joined;  // "joined", omit
};

// The start-up facts of Init.
struct InitInfo {
  std::string Version;
  std::string Server;
  std::string Username;
  bool HasToken = false;
  std::string GameDir;
  bool GameDirOK = false;
  std::string GameDirErr;                     // omit
  bool Elevated = false;
  std::optional<protocol::UpdateInfo> Update;  // omit
  std::string Staged;                         // omit
  std::string UIVersion;                      // omit
  std::string UpdateErr;                      // omit
  std::optional<SessionState> Session;        // omit
};
Json toJson(const SessionState& s);
Json toJson(const InitInfo& i);

// The collaborators of App; everything but the settings store has a real
// default. Tests replace the clock, the updater's system, the game folder
// rules and the random source.
struct Deps {
  std::unique_ptr<config::Store> cfg;
  Clock* clock = nullptr;
  std::unique_ptr<updater::Updater> updater;
  // Finds an installed game folder ("" when none); checks a folder.
  std::function<std::string()> detectGameDir;
  std::function<Status(const std::string&)> validateGameDir;
  std::function<bool()> elevated;
  // Where the system checks look: the Windows tools or the Wine prefix
  // (default: what this system has).
  std::optional<game::Tools> gameTools;
  // Prepare of the overlay mesh provider, for the system check's "vpn" row.
  std::function<vln::Status(const Context&)> prepareNetwork;
  // A whole number drawn evenly from [0, n).
  std::function<int64_t(int64_t n)> randomBelow;
  // Called on every realtime client before it starts (tests shorten its
  // waits and add trust anchors).
  std::function<void(realtime::Client&)> tuneRealtime;
  // The UI bundle store; none in a process that is not the first.
  std::shared_ptr<uibundle::Manager> ui;
  // Downloads (UI bundles); the updater has its own.
  const http::Client* http = nullptr;

  // The three virtual-network providers and the overlay's public key, which
  // every join request carries whatever provider the channel uses.
  // Default: the overlay mesh on the real engine, SoftEther and the no-op.
  struct Networks {
    std::shared_ptr<vpn::Network> nebula{}, softether{}, noop{};
    std::function<std::string()> publicKey{};
    // Whether the overlay reaches a peer's virtual address through a relay.
    std::function<bool(const std::string&)> relayed{};
  };
  std::optional<Networks> networks;
  // The lobby helper on disk, written first when needed (default: the one
  // this build carries).
  std::function<Result<std::filesystem::path>()> helperPath;
  // What starting the helper needs besides its file, for the game folder
  // (Wine on Linux).
  std::function<vln::Status(const std::string& gameDir)> helperReady;
  // Names of the running cheat tools (default: every process of this
  // machine, game::CheatTools).
  std::function<std::vector<std::string>()> cheatTools;
  // The local address of the route to the Internet ("" when there is none).
  std::function<std::string()> localIP;
  // Runs the lobby helper for one room game until it ends (default: the
  // helper this build carries, lobby::Run).
  std::function<vln::Status(const Context&, const lobby::EventFunc&, const lobby::Options&)> runLobby;
  // The network loop: its ticks (default: the real clock), the probe
  // monitor's port and pace, and the game's window with the ping box and
  // chat (default: this system's).
  Clock* netClock = nullptr;
  struct Probe {
    int port = probe::kPort;
    Duration interval = probe::kInterval;
    Duration lostAfter = probe::kLostAfter;
  };
  Probe probe;
  std::unique_ptr<ingame::Presenter> presenter;
};

// The ping box's lines for one report: a waiting line without peers, a
// measuring line before the first grade, else one line per peer.
std::vector<ingame::Line> overlayLines(const protocol::NetReport& report, bool present, size_t peers,
                                       const std::map<int64_t, std::string>& names);
// The line typed into the game's chat: the worst peer, in plain words.
std::string chatLine(const protocol::NetReport& report, const std::map<int64_t, std::string>& names);

// The local IPv4 address the system would use towards the Internet, found
// by connecting a UDP socket (which sends nothing); "" without a route.
std::string localIP();

// Whether a version text may name a folder of the UI bundle store.
bool validBundleVersion(std::string_view v);

class App {
 public:
  explicit App(Deps deps);
  // Stops the realtime client and waits for every task App started.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Shell hooks -------------------------------------------------------
  // Once, on a task of its own, after the window exists.
  void startup(const Context& ctx, Shell& shell);
  // When the window closes: leaves the channel, stops the realtime client.
  void shutdown();
  // Whether a room's game still runs. After shutdown the process ends
  // without waiting for it (the game and its helper are the player's and go
  // on), and destroying App would wait for the helper's run to end.
  bool gameRunningNow();

  // ---- Bound methods -----------------------------------------------------
  InitInfo Init();
  Result<protocol::Bootstrap> ResumeSession();
  Result<protocol::Bootstrap> Login(const std::string& username, const std::string& password, bool remember);
  Result<protocol::Bootstrap> Refresh();
  vln::Status Logout();
  int64_t MyUserID();
  Result<Json> Call(const std::string& method, const std::string& path, const Json& body);
  void OpenURL(const std::string& url);
  void OpenAd(int64_t id, int64_t item);
  void OpenWebsite();
  vln::Status OpenCommunity(const std::string& key);

  Result<protocol::ChatHistory> ChatHistory(const std::string& key, int64_t after);
  Result<protocol::ChatMessage> SendChat(const std::string& key, const std::string& text);
  vln::Status DeleteChat(int64_t id);

  vln::Status ApplyUpdate();

  Result<protocol::JoinChannelResponse> JoinChannel(int64_t channelID);
  vln::Status LeaveChannel();
  vpn::Status NetworkStatus();

  bool PingOverlay();
  vln::Status SetPingOverlay(bool on);
  bool PingChat();
  vln::Status SetPingChat(bool on);

  Result<protocol::RoomsUpdate> ListRooms();
  std::optional<protocol::RoomLaunch> CurrentRoom();
  Result<protocol::RoomLaunch> CreateRoom(const std::string& name, int maxPlayers, const std::string& password);
  Result<protocol::RoomLaunch> JoinRoom(int64_t roomID, const std::string& password);
  vln::Status LeaveRoom();
  vln::Status MarkRoomPlaying(bool playing);

  void UIReady();
  std::string UIVersion();

  Result<std::string> ChooseGameDir();
  std::string GameFingerprint();
  std::vector<game::Check> SystemCheck();
  vln::Status FixSystem();

  // ---- Shared helpers of the units ---------------------------------------
  void emit(const std::string& name, const Json& payload);
  void progress(const std::string& text);
  // The exit of every server-backed page call: raises the mandatory update
  // prompt for an "update_required" refusal that carries an update record.
  Error wrap(const Error& err);
  std::string currentToken();
  vln::Status lockBusy();
  void unlockBusy();

  // ---- Session, dispatch, updates, membership ----------------------------
  void clearSession();
  Result<std::string> chatScope(const std::string& key);
  void startRealtime();
  void stopRealtime();
  void onRealtimeState(bool up);
  void onServerMessage(const protocol::WSMessage& msg);
  void setRoomMembers(int64_t channelID, const std::vector<protocol::Room>& rooms);
  void leave(const Context& ctx);
  // The provider of the joined channel; nullptr outside a channel.
  vpn::Network* currentNet();
  // Renews the channel credential ahead of its expiry until ctx ends.
  void renewLater(const Context& ctx, int64_t channelID, Time expiry);
  // What must hold before a room is created or joined.
  vln::Status beforeRoom();
  // Records the room and runs its game on tasks of its own; returns at once.
  void startRoomGame(const protocol::RoomLaunch& launch);
  // Sends one lobby message of the running game to the server.
  void forwardLobbyMsg(int64_t roomID, uint32_t flags, const std::string& data);

  // ---- The network loop ----------------------------------------------------
  // The player's own virtual address, the room and its other members'
  // addresses and names.
  struct NetPeers {
    std::string ip;
    int64_t roomID = 0;
    std::map<int64_t, std::string> ips;
    std::map<int64_t, std::string> names;
  };
  NetPeers netPeers();
  // Runs once a second until ctx ends.
  void netLoop(const Context& ctx);
  void offerUpdate(const std::optional<protocol::UpdateInfo>& info);
  void requireUpdate(const protocol::UpdateInfo& info);
  Result<bool> stagedStillOffered(const std::string& version);
  void recheckUpdate();
  // The UI bundle synchronisation: one run at a time, requests during a
  // run fold into one more run; nothing to do without a bundle store.
  void syncUI();
  void syncUIOnce();
  // Switches to the version a "now" bundle left behind, if the user is idle.
  void switchUINow();
  // Arms the 45-second start watch over a bundle on trial.
  void watchUI();

  // Tries a saved session again after pause, while the server cannot take
  // it; the pauses grow to 30 seconds. One chain at a time (chained: the
  // next step of the running one).
  void retryResume(const std::string& token, Duration pause, bool chained = false);

  // ---- The game on disk --------------------------------------------------
  // The game's program file: the manifest's, else "Empiresx.exe".
  std::string launchExe();
  // The fingerprint of the stored folder; "" (and a log line) on failure.
  std::string gameHash();
  // The programs besides the game that need firewall rules.
  std::vector<std::string> helperPaths();
  // The firewall rules of the game folder (always in place under Wine).
  bool firewallOK(const Context& ctx);
  vln::Status addFirewallRules(const Context& ctx);
  // Brings the game folder to the server's manifest (the channel join).
  vln::Status syncGamePatch(const Context& ctx);

  // ---- Access for the shell, later units and tests -----------------------
  config::Store& cfg() { return *cfg_; }
  api::Client& api() { return api_; }
  updater::Updater& updater() { return *updater_; }
  TaskGroup& tasks() { return tasks_; }
  uibundle::Manager* ui() { return ui_.get(); }
  // The bundle store, made after the staged-update check; before startup.
  void setUI(std::shared_ptr<uibundle::Manager> ui) { ui_ = std::move(ui); }
  // Tests: runs when a sync pass has found nothing more to do, just before
  // it lets another pass start.
  void setUISyncHook(std::function<void()> hook) { uiSyncBeforeRelease_ = std::move(hook); }
  // Requests of syncUI so far, and runs of syncUIOnce.
  int64_t uiSyncRequests() const { return uiSyncRequests_.load(); }
  int64_t uiSyncRuns() const { return uiSyncRuns_.load(); }
  // Whether a realtime client is held (running or reconnecting).
  bool realtimeRunning();
  // The current room, and the game-running flag (owned by the game launch).
  std::optional<protocol::RoomLaunch> currentRoom();
  void setRoom(std::optional<protocol::RoomLaunch> room);
  std::vector<protocol::RoomMember> roomMembers();
  void setGameRunning(bool running);
  // Joined channel and its provider (the channel membership sets them).
  void setJoined(std::optional<protocol::JoinChannelResponse> joined, vpn::Network* net);
  std::optional<protocol::JoinChannelResponse> joined();
  std::optional<protocol::Bootstrap> bootstrap();
  // At the end of a game: the mandatory update that arrived during it, if
  // any (clears the hold).
  std::optional<protocol::UpdateInfo> takeHeldUpdate();

 private:
  // The shell's context, or background() before startup.
  Context appContext();
  std::string serverBase() const;
  void openInBrowser(const std::string& url);
  // Runs fn on a task of its own after d on the clock, unless App has gone.
  void later(Duration d, std::function<void()> fn);
  template <class T>
  Result<T> wrapped(Result<T> r) {
    if (!r) return fail(wrap(r.error()));
    return r;
  }

  std::unique_ptr<config::Store> cfg_;
  api::Client api_;
  // The same server and identity for the page's generic calls, but never
  // following a redirect.
  api::Client pageApi_;
  Clock* clock_;
  std::unique_ptr<updater::Updater> updater_;
  std::function<std::string()> detectGameDir_;
  std::function<Status(const std::string&)> validateGameDir_;
  std::function<bool()> elevated_;
  game::Tools tools_;
  std::function<vln::Status(const Context&)> prepareNetwork_;
  std::function<int64_t(int64_t)> randomBelow_;
  std::function<void(realtime::Client&)> tuneRealtime_;
  Deps::Networks networks_;
  vpn::Registry nets_;
  std::function<Result<std::filesystem::path>()> helperPath_;
  std::function<vln::Status(const std::string&)> helperReady_;
  std::function<std::vector<std::string>()> cheatTools_;
  std::function<vln::Status(const Context&, const lobby::EventFunc&, const lobby::Options&)> runLobby_;
  Clock* netClock_;
  Deps::Probe probeConfig_;
  std::unique_ptr<ingame::Presenter> presenter_;
  // What the network loop keeps between ticks; only its task touches it,
  // except the game window, which the ping box's own thread reads.
  struct NetState {
    std::unique_ptr<probe::Monitor> mon;
    std::string ip;
    bool unsupported = false;
    SystemTime lastReport{};
    bool boxMade = false;
    bool boxFail = false;
    std::shared_ptr<std::atomic<uint64_t>> game = std::make_shared<std::atomic<uint64_t>>(0);
    int64_t chatRoom = 0;
    std::string chatLevel;
    int chatPeers = 0;
    SystemTime chatAt{};
  };
  void netTick(const Context& ctx, NetState& st);
  void updateGame(NetState& st, const protocol::NetReport& report, bool present, int64_t roomID, size_t peers,
                  const std::map<int64_t, std::string>& names);
  CancelFunc netStop_;
  std::thread netThread_;
  std::function<std::string()> localIP_;
  std::shared_ptr<uibundle::Manager> ui_;  // written once, before startup
  const http::Client* http_;

  // Contexts of background work that is not tied to the window end with
  // App itself, so destruction never waits for a 30-minute download.
  Context life_;
  CancelFunc endLife_;

  std::mutex mu_;
  bool started_ = false;
  Context ctx_;
  Shell* shell_ = nullptr;
  std::string token_;
  std::optional<protocol::Bootstrap> boot_;
  std::optional<protocol::UpdateInfo> pendingUpdate_;
  std::optional<protocol::JoinChannelResponse> joined_;
  vpn::Network* activeNet_ = nullptr;
  std::shared_ptr<realtime::Client> rt_;
  std::optional<protocol::RoomLaunch> room_;
  std::vector<protocol::RoomMember> roomMembers_;
  bool gameRunning_ = false;
  bool updateAfter_ = false;
  bool busy_ = false;
  bool updating_ = false;
  CancelFunc renewStop_;

  // Timers hold this to reach App; destruction clears it under its lock.
  struct Alive {
    std::mutex mu;
    bool alive = true;
  };
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();

  // The UI synchronisation's own locks: one run at a time (taken by
  // trying), the folded rerun, and the page's start report.
  std::mutex syncMu_;
  std::mutex flagMu_;
  bool dirty_ = false;
  std::function<void()> uiSyncBeforeRelease_;
  std::mutex readyMu_;
  bool ready_ = false;
  std::string nowAfter_;  // guarded by mu_
  bool idleLocked() const { return !gameRunning_ && !room_ && !busy_ && !updating_; }
  void reload();

  // A chain of retryResume is waiting (guarded by mu_).
  bool resumeRetrying_ = false;

  std::atomic<int64_t> uiSyncRequests_{0};
  std::atomic<int64_t> uiSyncRuns_{0};
  TaskGroup tasks_;
};

}  // namespace vln::app
