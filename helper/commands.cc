#include "helper/commands.h"

#include <chrono>
#include <utility>

#include "base/encoding.h"
#include "helper/flags.h"
#include "helper/text.h"

namespace vln::helper {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr char kUsage[] = "usage: vln-lobby host|join|enum|selftest ...";
constexpr char kSearchTimeout[] =
    "không thấy trận của chủ phòng. Chủ phòng đã mở game chưa? Kiểm tra kết nối LAN ảo";
// How long a launched game may take to show up in the process list, and
// how far before the launch its creation time may lie (clocks and process
// start bookkeeping are coarse).
constexpr auto kGameStartLimit = 60s;
constexpr auto kCreationSlack = 2s;

Error wrapError(const char* prefix, const Error& cause) { return errors::wrap(cause, prefix); }

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string trimTrailingBackslashes(std::string s) {
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

OrderedJson guidJson(const Guid& g) {
  OrderedJson j;
  j["Data1"] = g.data1;
  j["Data2"] = g.data2;
  j["Data3"] = g.data3;
  j["Data4"] = OrderedJson::array();
  for (uint8_t b : g.data4) j["Data4"].push_back(b);
  return j;
}

OrderedJson sessionsJson(const std::vector<Session>& sessions) {
  if (sessions.empty()) return nullptr;
  OrderedJson list = OrderedJson::array();
  for (const Session& s : sessions) {
    OrderedJson j;
    j["Instance"] = guidJson(s.instance);
    j["Name"] = s.name;
    j["Players"] = s.players;
    j["MaxPlayers"] = s.maxPlayers;
    list.push_back(std::move(j));
  }
  return list;
}

class Commands {
 public:
  Commands(DirectPlay& dp, System& sys, const FlagSet& flags, const LineSink& out)
      : dp_(dp), sys_(sys), flags_(flags), out_(out) {}

  Status launch(bool host);
  Status enumerate();
  Status selftest();
  Status testhost();

  void emit(Event e) { out_(eventLine(e)); }

 private:
  Result<Guid> findSession(Enumerator& en, const std::string& name, int32_t waitSeconds);
  Result<uint32_t> waitForGame(const std::string& exe, WallTime started);
  uint32_t lookUpGame(const std::string& exe, WallTime started);
  void watch(Lobby& lobby, uint32_t appId, uint32_t pid, const std::string& exe, WallTime started);
  void drain(Lobby& lobby, uint32_t appId);

  DirectPlay& dp_;
  System& sys_;
  const FlagSet& flags_;
  const LineSink& out_;
};

Status Commands::launch(bool host) {
  const std::string& dir = flags_.textValue("dir");
  const std::string& exe = flags_.textValue("exe");
  const std::string& args = flags_.textValue("args");
  const std::string& session = flags_.textValue("session");
  if (dir.empty() || session.empty()) return fail("--dir and --session are required");
  // DirectPlay's launcher (Wine's at least) copies "<Path>\<File>
  // <CommandLine>" into a fixed buffer without checking its length; say so
  // here rather than let the launch overrun it.
  if (codePoints(trimTrailingBackslashes(dir)) + 1 + codePoints(exe) + 1 + codePoints(args) > kMaxLaunchCommand) {
    return fail("đường dẫn game quá dài cho DirectPlay: thư mục game, tên file game và tham số cộng lại phải dưới 200 ký tự");
  }
  if (auto st = dp_.RegisterAOE(dir, exe, args); !st) {
    return fail(wrapError("không đăng ký được game với DirectPlay (cần quyền Administrator)", st.error()));
  }
  auto lobby = dp_.NewLobby();
  if (!lobby) return fail(lobby.error());

  LaunchSettings settings;
  settings.application = kAoeApplication;
  settings.host = host;
  settings.sessionName = session;
  settings.playerName = flags_.textValue("player");
  settings.maxPlayers = flags_.uintValue("max");

  std::unique_ptr<Enumerator> enumerator;
  std::string address;
  if (!host) {
    const std::string& hostIp = flags_.textValue("host");
    if (hostIp.empty()) return fail("--host is required to join");
    auto addr = (*lobby)->TCPAddress(hostIp);
    if (!addr) return fail(addr.error());
    address = std::move(*addr);
    emit(Event("status", "Đang tìm trận của chủ phòng tại " + hostIp + "…"));
    auto en = dp_.NewEnumerator(address);
    if (!en) return fail(wrapError("DirectPlay", en.error()));
    enumerator = std::move(*en);
    auto instance = findSession(*enumerator, session, flags_.intValue("wait"));
    if (!instance) return fail(instance.error());
    settings.instance = *instance;
  } else {
    auto addr = (*lobby)->TCPAddress("");
    if (!addr) return fail(addr.error());
    address = std::move(*addr);
  }

  const WallTime started = sys_.wallNow();
  emit(Event("status", "Đang mở Age of Empires…"));
  auto appId = (*lobby)->Run(settings, address);
  if (!appId) return fail(wrapError("không mở được game qua DirectPlay", appId.error()));
  emit(Event("launched"));
  enumerator.reset();

  auto pid = waitForGame(exe, started);
  if (!pid) return fail(pid.error());
  emit(Event("game_started", "", *pid));
  watch(**lobby, *appId, *pid, exe, started);
  drain(**lobby, *appId);
  emit(Event("exited"));
  return {};
}

Result<Guid> Commands::findSession(Enumerator& en, const std::string& name, int32_t waitSeconds) {
  const SteadyTime deadline = sys_.now() + std::chrono::seconds(waitSeconds);
  for (;;) {
    auto sessions = en.Sessions(kAoeApplication, 1000);
    if (!sessions) return fail(sessions.error());
    for (const Session& s : *sessions) {
      if (s.name == name) return s.instance;
    }
    // A room has one game at its host: a single session is ours whatever
    // the game called it.
    if (sessions->size() == 1) return sessions->front().instance;
    if (sys_.now() > deadline) return fail(kSearchTimeout);
    sys_.sleep(1000ms);
  }
}

uint32_t Commands::lookUpGame(const std::string& exe, WallTime started) {
  for (const ProcessEntry& p : sys_.processes()) {
    if (!equalFold(p.exeName, exe)) continue;
    const auto created = sys_.creationTime(p.pid);
    if (!created) continue;
    // An older copy of the game (started before this launch) is not ours.
    if (*created > started - kCreationSlack) return p.pid;
  }
  return 0;
}

Result<uint32_t> Commands::waitForGame(const std::string& exe, WallTime started) {
  const SteadyTime deadline = sys_.now() + kGameStartLimit;
  while (sys_.now() < deadline) {
    if (uint32_t pid = lookUpGame(exe, started); pid != 0) return pid;
    sys_.sleep(500ms);
  }
  return fail("game " + exe + " không khởi động");
}

void Commands::watch(Lobby& lobby, uint32_t appId, uint32_t pid, const std::string& exe, WallTime started) {
  if (auto process = sys_.open(pid)) {
    for (;;) {
      drain(lobby, appId);
      if (process->waitEnded(250ms)) return;
    }
  }
  // Without a handle: the game runs as long as the process list shows it.
  while (lookUpGame(exe, started) == pid) {
    drain(lobby, appId);
    sys_.sleep(500ms);
  }
}

void Commands::drain(Lobby& lobby, uint32_t appId) {
  for (;;) {
    // An error is dropped: the next drain asks again.
    auto msg = lobby.Receive(appId);
    if (!msg || !msg->has_value()) return;
    Json data;
    data["data"] = base64Encode((*msg)->data);
    data["flags"] = (*msg)->flags;
    emit(Event("lobby_msg", "", 0, OrderedJson(data)));
  }
}

Status Commands::enumerate() {
  const SteadyTime start = sys_.now();
  auto lobby = dp_.NewLobby();
  if (!lobby) return fail(lobby.error());
  auto address = (*lobby)->TCPAddress(flags_.textValue("host"));
  if (!address) return fail(address.error());
  auto en = dp_.NewEnumerator(*address);
  if (!en) return fail(en.error());
  for (int32_t i = 0; i < flags_.intValue("repeat"); ++i) {
    auto sessions = (*en)->Sessions(kAoeApplication, 1000);
    if (!sessions) return fail(sessions.error());
    emit(Event("sessions", durationText(sys_.now() - start), 0, sessionsJson(*sessions)));
  }
  return {};
}

Status Commands::selftest() {
  auto lobby = dp_.NewLobby();
  if (!lobby) return fail(wrapError("lobby", lobby.error()));
  auto address = (*lobby)->TCPAddress("127.0.0.1");
  if (!address) return fail(wrapError("create address", address.error()));
  auto sessions = dp_.EnumSessions(*address, kAoeApplication, 1500);
  if (!sessions) return fail(wrapError("enum sessions", sessions.error()));
  Json data;
  data["address_bytes"] = address->size();
  data["sessions"] = sessions->size();
  emit(Event("ok", "DirectPlay OK", 0, OrderedJson(data)));
  return {};
}

Status Commands::testhost() {
  auto lobby = dp_.NewLobby();
  if (!lobby) return fail(lobby.error());
  auto address = (*lobby)->TCPAddress("");
  if (!address) return fail(address.error());
  const std::string& session = flags_.textValue("session");
  auto close = dp_.HostTestSession(*address, kAoeApplication, session);
  if (!close) return fail(close.error());
  emit(Event("hosting", session));
  sys_.sleep(std::chrono::seconds(flags_.intValue("wait")));
  (*close)();
  return {};
}

FlagSet makeFlags(const std::string& command) {
  FlagSet f(command);
  f.text("dir", "", "game folder");
  f.text("exe", "Empiresx.exe", "game exe");
  f.text("args", "", "game command line");
  f.text("player", "Player", "player name");
  f.text("session", "", "session name");
  f.text("host", "", "host IP (join/enum)");
  f.unsignedInteger("max", 8, "max players");
  f.integer("repeat", 1, "enum: query this many times with one DirectPlay object");
  f.integer("wait", 90, "seconds to wait for the host session (join)");
  return f;
}

}  // namespace

int Main(const std::vector<std::string>& args, DirectPlay& dp, System& sys, const Output& output) {
  const auto failWith = [&](const Error& err) {
    output.out(eventLine(Event("error", err.text())));
    return 1;
  };
  if (args.size() < 2) return failWith(Error(kUsage));
  const std::string& command = args[1];
  FlagSet flags = makeFlags(command);
  std::string diag;
  switch (flags.parse(std::vector<std::string>(args.begin() + 2, args.end()), diag)) {
    case FlagSet::Outcome::kOk:
      break;
    case FlagSet::Outcome::kHelp:
      output.err(diag);
      return 0;
    case FlagSet::Outcome::kError:
      output.err(diag);
      return 2;
  }
  if (auto st = dp.Init(); !st) return failWith(st.error());

  Commands c(dp, sys, flags, output.out);
  Status st;
  if (command == "enum") {
    st = c.enumerate();
  } else if (command == "host" || command == "join") {
    st = c.launch(command == "host");
  } else if (command == "selftest") {
    st = c.selftest();
  } else if (command == "testhost") {
    st = c.testhost();
  } else {
    st = fail("unknown command " + quote(command));
  }
  if (!st) return failWith(st.error());
  return 0;
}

}  // namespace vln::helper
