// A realtime message is whatever the server (or anything between) sends.
// Fed any bytes as one message the way the realtime client hands messages
// over, the App built as its tests build it (a page that records, fake
// networks, a server that does not answer) must not crash, and the page
// must only get what it can read:
// - every event crosses the bridge as JSON that reads back unchanged;
// - a type App does not handle goes out once as "ws:<type>" with the data
//   as it came (null when there was none);
// - a type App handles causes at most its own event, whose payload reads
//   back as its record; "kick" always ends the session with "kicked";
// - the room closes only for its own id; nothing opens an address, a
//   dialog or reloads the page.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/app_testing.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"

namespace {

namespace fs = std::filesystem;
using namespace vln;
using namespace std::chrono_literals;

[[noreturn]] void broken(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "dispatch: %s\n%s\n", what.c_str(), detail.c_str());
  std::abort();
}

struct Sent {
  std::string name;
  Json payload;
};

// The page's side of the bridge: each event as the window sends it.
class PageShell : public app::Shell {
 public:
  void Emit(const std::string& name, const Json& payload) override {
    Json envelope{{"event", name}, {"payload", payload}};
    std::string text = dumpJson(envelope);
    auto back = parseJson(text);
    if (!back || *back != envelope) broken("event does not reach the page unchanged", text);
    std::lock_guard lock(mu_);
    sent_.push_back({name, payload});
  }
  void OpenURL(const std::string& url) override { broken("a server message opened an address", url); }
  Result<std::string> ChooseFolder(const std::string&, const std::string&) override {
    broken("a server message opened a dialog", "");
  }
  void Reload() override { broken("a server message reloaded the page", ""); }

  std::vector<Sent> take() {
    std::lock_guard lock(mu_);
    return std::exchange(sent_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Sent> sent_;
};

struct World {
  fs::path dir;
  ManualClock clock, netClock;
  PageShell shell;
  std::shared_ptr<app::testing::FakeNet> net = std::make_shared<app::testing::FakeNet>();
  std::unique_ptr<app::App> app;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "vln-fuzz-dispatch-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) broken("no temporary folder", tmpl);
    dir = tmpl;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::unsetenv("VLN_SERVER");
    (void)log::openFile(dir / "client.log");
    auto store = config::Store::LoadFrom(dir / "settings" / "config.json");
    // Nothing listens there: requests fail at once.
    (void)store->Update([](config::Config& c) { c.ServerURL = "http://127.0.0.1:9"; });
    app::Deps deps;
    deps.cfg = std::move(store);
    deps.clock = &clock;
    deps.netClock = &netClock;
    updater::System sys = updater::System::real();
    fs::path program = dir / "bin" / "ZeraVelmora";
    sys.reportedPath = [program]() -> Result<fs::path> { return program; };
    sys.resolvedPath = [program]() -> Result<fs::path> { return program; };
    sys.startNew = [](const fs::path&) -> Status { broken("a server message started a program", ""); };
    sys.exitNow = [] { broken("a server message ended the program", ""); };
    deps.updater = std::make_unique<updater::Updater>(sys);
    deps.detectGameDir = [] { return std::string(); };
    deps.elevated = [] { return false; };
    deps.randomBelow = [](int64_t n) { return n - 1; };
    deps.localIP = [] { return std::string(); };
    deps.networks = app::Deps::Networks{net, net, net, [] { return std::string(); }, [](const std::string&) { return false; }};
    app = std::make_unique<app::App>(std::move(deps));
    app->startup(background(), shell);
    settle();
    (void)shell.take();
  }

  // Runs what a message started: its tasks and its timers (a "ui_changed"
  // waits up to 8 seconds).
  void settle() {
    app->tasks().wait();
    clock.advance(10s);
    app->tasks().wait();
  }
};

World& world() {
  static World* w = [] {
    auto* w = new World();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(world().dir, ec);
    });
    return w;
  }();
  return *w;
}

// The event a handled type causes, and whether its payload is a record.
const std::map<std::string, std::string>& handled() {
  static const std::map<std::string, std::string> m = {
      {"chat", "chat"},           {"chat_deleted", "chat:deleted"}, {"notice", "notice"},
      {"rooms", "rooms"},         {"room_closed", "room:closed"},   {"features", "features"},
      {"game_update", "game:update"}, {"kick", "kicked"},           {"force_update", "update:required"},
      {"update_check", ""},       {"ui_changed", "ws:ui_changed"},
  };
  return m;
}

template <class T>
void readsBack(const Json& payload, const std::string& what) {
  T record;
  if (!protocol::fromJson(payload, record)) broken(what + " payload does not read as its record", payload.dump());
  if (protocol::toJson(record) != payload) broken(what + " payload changes when read", payload.dump());
}

void checkPayload(const std::string& event, const Json& payload) {
  if (event == "chat") readsBack<protocol::ChatMessage>(payload, event);
  if (event == "chat:deleted") readsBack<protocol::ChatDeleted>(payload, event);
  if (event == "notice" || event == "kicked") readsBack<protocol::Notice>(payload, event);
  if (event == "rooms") readsBack<protocol::RoomsUpdate>(payload, event);
  if (event == "room:closed") readsBack<protocol::RoomClosed>(payload, event);
  if (event == "game:update") readsBack<protocol::GameManifest>(payload, event);
  if (event == "update:required") readsBack<protocol::UpdateInfo>(payload, event);
  if (event == "features") {
    if (!payload.is_object()) broken("features payload", payload.dump());
    for (const auto& [name, on] : payload.items()) {
      if (!on.is_boolean()) broken("features payload", payload.dump());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // As the realtime client does: a message that does not decode, and the
  // answer to its own ping, go nowhere.
  auto msg = protocol::decode<protocol::WSMessage>(text);
  if (!msg || msg->Type == "pong") return 0;

  protocol::RoomLaunch room;
  room.Mode = "join";
  room.Room.ID = 7;
  w.app->setRoom(room);
  w.app->onServerMessage(*msg);
  w.settle();
  auto sent = w.shell.take();
  std::string detail = std::string(text);

  auto it = handled().find(msg->Type);
  bool known = it != handled().end();
  Json asCame = msg->Data.value_or(Json(nullptr));
  if (!known || msg->Type == "ui_changed") {
    std::string want = known ? it->second : "ws:" + msg->Type;
    if (sent.size() != 1 || sent[0].name != want || sent[0].payload != asCame) {
      broken("a type passed on does not reach the page as it came", detail);
    }
  }
  if (sent.size() > 1) broken("more than one event for one message", detail);
  if (msg->Type == "kick" && sent.size() != 1) broken("kick without kicked", detail);
  if (known && !sent.empty()) {
    if (sent[0].name != it->second) broken("event " + sent[0].name + " for " + msg->Type, detail);
    checkPayload(sent[0].name, sent[0].payload);
  }
  if (msg->Type == "kick" && !w.app->currentToken().empty()) broken("kicked but still signed in", detail);

  // Only its own closing (or the end of the session) ends the room.
  bool ours = msg->Type == "room_closed" && !sent.empty() && sent[0].payload.value("room_id", Json(0)) == Json(7);
  bool closed = !w.app->currentRoom().has_value();
  if (closed != (ours || msg->Type == "kick")) broken("the room's state does not follow the message", detail);
  return 0;
}
