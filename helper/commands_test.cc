#include "helper/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helper/fakes_test.h"

namespace vln::helper {
namespace {

using namespace std::chrono_literals;
using testing::FakeDirectPlay;
using testing::FakeSystem;

struct Ran {
  int code = -1;
  std::vector<std::string> lines;
  std::string err;
};

Ran run(FakeDirectPlay& dp, FakeSystem& sys, std::vector<std::string> args) {
  args.insert(args.begin(), "vln-lobby.exe");
  Ran r;
  Output out{[&](const std::string& line) { r.lines.push_back(line); },
             [&](const std::string& text) { r.err += text; }};
  r.code = Main(args, dp, sys, out);
  return r;
}

// The event names in order.
std::vector<std::string> names(const Ran& r) {
  std::vector<std::string> out;
  for (const auto& line : r.lines) out.push_back(nlohmann::json::parse(line).at("event").get<std::string>());
  return out;
}

std::string lastMessage(const Ran& r) {
  return nlohmann::json::parse(r.lines.back()).value("message", std::string("<none>"));
}

size_t count(const std::vector<std::string>& v, const std::string& item) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), item));
}

Session session(std::string name, uint8_t tag) {
  Session s;
  s.instance = Guid{0x11111111u * tag, 0x2222, 0x3333, {tag, 1, 2, 3, 4, 5, 6, 7}};
  s.name = std::move(name);
  s.players = 1;
  s.maxPlayers = 8;
  return s;
}

const std::vector<std::string> kHostArgs = {"host",     "--dir",    R"(C:\Games\AOE)", "--session",
                                            "Phòng 1", "--player", "Trần Văn Đức",   "--max",
                                            "6"};

std::vector<std::string> joinArgs(std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"join", "-dir=C:\\Games\\AOE", "-session", "Phòng 1", "--host", "10.8.0.5"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST(HelperHost, LaunchesAsCreatorAndFollowsTheGameToItsEnd) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  Ran r = run(dp, sys, kHostArgs);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], "{\"event\":\"status\",\"message\":\"Đang mở Age of Empires…\"}\n");
  EXPECT_EQ(r.lines[1], "{\"event\":\"launched\"}\n");
  EXPECT_EQ(r.lines[2], "{\"event\":\"game_started\",\"pid\":4242}\n");
  EXPECT_EQ(r.lines.back(), "{\"event\":\"exited\"}\n");

  ASSERT_TRUE(dp.launched);
  EXPECT_TRUE(dp.launched->host);
  EXPECT_EQ(dp.launched->application, kAoeApplication);
  EXPECT_TRUE(dp.launched->instance.isZero());
  EXPECT_EQ(dp.launched->sessionName, "Phòng 1");
  // The name reaches DirectPlay as the UTF-8 bytes the client passed.
  EXPECT_EQ(dp.launched->playerName, "Tr\xe1\xba\xa7n V\xc4\x83n \xc4\x90\xe1\xbb\xa9\x63");
  EXPECT_EQ(dp.launched->maxPlayers, 6u);
  // The host side's address names no host.
  EXPECT_EQ(dp.runAddress, "addr:");
  EXPECT_EQ(count(dp.trace, "enumerator"), 0u);
  // The lobby lives until the end.
  EXPECT_EQ(dp.trace.back(), "lobby released");
  // Found at the first look 1.5 s after the launch, then watched in 250 ms
  // waits until it ended 2 s later.
  EXPECT_EQ(sys.elapsed(), 3500ms);
  EXPECT_EQ(sys.waits, 8);
}

TEST(HelperHost, RegistersTheGameWithTheFolderWithoutTrailingBackslashes) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.gameName = "empiresX.exe";
  Ran r = run(dp, sys, {"host", "--dir", R"(D:\Age of Empires\\)", "--exe", "EMPIRESX.EXE", "--args", "nostartup",
                        "--session", "s"});
  ASSERT_EQ(r.code, 0);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Guid", "{8701C5C1-337B-11D2-839B-00609707F508}"},
      {"File", "EMPIRESX.EXE"},
      {"Path", R"(D:\Age of Empires)"},
      {"CommandLine", "nostartup"},
      {"CurrentDirectory", R"(D:\Age of Empires)"},
  };
  ASSERT_EQ(dp.registered.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(dp.registered[i].name, want[i].first);
    EXPECT_EQ(dp.registered[i].value, want[i].second);
  }
  // The game's name is matched without regard to case.
  EXPECT_EQ(count(names(r), "game_started"), 1u);
}

TEST(HelperHost, DefaultsAndAnEmptyCommandLineAreRegistered) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  Ran r = run(dp, sys, {"host", "--dir", "C:\\AOE", "--session", "s"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(dp.registered[1].value, "Empiresx.exe");
  EXPECT_EQ(dp.registered[3].value, "");
  EXPECT_EQ(dp.launched->playerName, "Player");
  EXPECT_EQ(dp.launched->maxPlayers, 8u);
}

TEST(HelperLaunch, RequiredFlagsAndFailuresEndWithTheirErrorText) {
  const Error regErr("Access is denied. (error 5)");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(FakeDirectPlay&)> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no dir", {"host", "--session", "s"}, nullptr, "--dir and --session are required"},
      {"no session", {"join", "--dir", "C:\\AOE", "--host", "1.2.3.4"}, nullptr, "--dir and --session are required"},
      {"no host", {"join", "--dir", "C:\\AOE", "--session", "s"}, nullptr, "--host is required to join"},
      {"registry", kHostArgs, [&](FakeDirectPlay& dp) { dp.registerError = regErr; },
       "không đăng ký được game với DirectPlay (cần quyền Administrator): Access is denied. (error 5)"},
      {"no dplay class", kHostArgs, [](FakeDirectPlay& dp) { dp.lobbyError = hresultError(kClassNotRegistered); },
       "DirectPlay chưa được bật trên Windows (REGDB_E_CLASSNOTREG)"},
      {"address", joinArgs(), [](FakeDirectPlay& dp) { dp.addressError = hresultError(0x88770078); },
       "DirectPlay lỗi 0x88770078"},
      {"enumerator", joinArgs(), [](FakeDirectPlay& dp) { dp.enumeratorError = hresultError(kClassNotRegistered); },
       "DirectPlay: DirectPlay chưa được bật trên Windows (REGDB_E_CLASSNOTREG)"},
      {"enumeration", joinArgs(), [](FakeDirectPlay& dp) { dp.sessionsError = hresultError(0x80004001); },
       "DirectPlay lỗi 0x80004001"},
      {"run", kHostArgs, [](FakeDirectPlay& dp) { dp.runError = hresultError(0x8877014A); },
       "không mở được game qua DirectPlay: DirectPlay lỗi 0x8877014A"},
      {"too long", {"host", "--dir", "C:\\" + std::string(190, 'a'), "--session", "s"}, nullptr,
       "đường dẫn game quá dài cho DirectPlay: thư mục game, tên file game và tham số cộng lại phải dưới 200 ký tự"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem sys;
    FakeDirectPlay dp(sys);
    dp.passes = {{session("Phòng 1", 1)}};
    if (c.setup) c.setup(dp);
    Ran r = run(dp, sys, c.args);
    EXPECT_EQ(r.code, 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), eventLine(Event("error", c.message)));
    // The lobby object is released on every way out.
    EXPECT_EQ(count(dp.trace, "lobby") - (dp.lobbyError ? 1 : 0), count(dp.trace, "lobby released"));
    EXPECT_EQ(count(dp.trace, "enumerator") - (dp.enumeratorError ? 1 : 0), count(dp.trace, "enumerator closed"));
  }
}

TEST(HelperLaunch, JustUnderTheLaunchLengthIsAccepted) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  // "C:\" + 182 + "\" + "Empiresx.exe" (12) + " " = 199 with an empty
  // command line.
  Ran r = run(dp, sys, {"host", "--dir", "C:\\" + std::string(182, 'a') + "\\", "--session", "s"});
  EXPECT_EQ(r.code, 0) << r.lines.back();
}

TEST(HelperJoin, JoinsTheSessionWithTheWantedName) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.passes = {{session("Other", 1), session("Phòng 1", 2), session("Third", 3)}};
  Ran r = run(dp, sys, joinArgs({"--player", "Khách", "--max", "4"}));
  ASSERT_EQ(r.code, 0) << r.lines.back();
  EXPECT_EQ(r.lines[0], eventLine(Event("status", "Đang tìm trận của chủ phòng tại 10.8.0.5…")));
  EXPECT_EQ(names(r), (std::vector<std::string>{"status", "status", "launched", "game_started", "exited"}));
  ASSERT_TRUE(dp.launched);
  EXPECT_FALSE(dp.launched->host);
  EXPECT_EQ(dp.launched->instance, session("", 2).instance);
  EXPECT_EQ(dp.launched->playerName, "Khách");
  EXPECT_EQ(dp.launched->maxPlayers, 4u);
  EXPECT_EQ(dp.enumeratorAddress, "addr:10.8.0.5");
  EXPECT_EQ(dp.runAddress, "addr:10.8.0.5");
  EXPECT_EQ(dp.sessionTimeouts, std::vector<uint32_t>{1000});
  // The enumerator goes right after the launch, before the game is waited
  // for.
  const auto run = std::find(dp.trace.begin(), dp.trace.end(), "run");
  ASSERT_NE(run, dp.trace.end());
  EXPECT_EQ(*(run + 1), "enumerator closed");
}

TEST(HelperJoin, TakesTheOnlySessionAtOnceWhateverItsName) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.passes = {{session("AOE game of host", 5)}};
  Ran r = run(dp, sys, joinArgs());
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(dp.launched->instance, session("", 5).instance);
  EXPECT_EQ(dp.sessionTimeouts.size(), 1u);
}

TEST(HelperJoin, KeepsSearchingEverySecondUntilTheHostSessionShowsUp) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  // Nothing for three passes, then two strangers, then ours.
  dp.passes = {{}, {}, {}, {session("A", 1), session("B", 2)}, {session("A", 1), session("Phòng 1", 3)}};
  Ran r = run(dp, sys, joinArgs());
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(dp.launched->instance, session("", 3).instance);
  EXPECT_EQ(dp.sessionTimeouts.size(), 5u);
}

TEST(HelperJoin, SeveralSessionsWithoutOursFailAtTheDeadline) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.passes = {{session("A", 1), session("B", 2)}};
  Ran r = run(dp, sys, joinArgs({"--wait", "10"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(names(r), (std::vector<std::string>{"status", "error"}));
  EXPECT_EQ(lastMessage(r), "không thấy trận của chủ phòng. Chủ phòng đã mở game chưa? Kiểm tra kết nối LAN ảo");
  // Passes of 1 s with a 1 s pause: the sixth ends after the 10 s deadline.
  EXPECT_EQ(dp.sessionTimeouts.size(), 6u);
  EXPECT_EQ(sys.elapsed(), 11s);
  EXPECT_FALSE(dp.launched);
  EXPECT_EQ(dp.trace.back(), "lobby released");
}

TEST(HelperJoin, DefaultWaitIsNinetySeconds) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.passTime = 10ms;  // answers come quickly when nobody is there
  Ran r = run(dp, sys, joinArgs());
  EXPECT_EQ(r.code, 1);
  EXPECT_GE(sys.elapsed(), 90s);
  EXPECT_LT(sys.elapsed(), 92s);
}

TEST(HelperGame, NeverAppearingGameFailsAfterSixtySeconds) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.startGame = false;
  Ran r = run(dp, sys, kHostArgs);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(names(r), (std::vector<std::string>{"status", "launched", "error"}));
  EXPECT_EQ(lastMessage(r), "game Empiresx.exe không khởi động");
  EXPECT_EQ(sys.elapsed(), 60s);
  EXPECT_EQ(sys.lookups, 120);
}

TEST(HelperGame, GameThatCrashesBeforeItIsSeenDidNotStart) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.startDelay = 100ms;
  dp.runFor = 200ms;  // gone before the first look at 500 ms
  dp.gameName = "aoe.exe";
  Ran r = run(dp, sys, {"host", "--dir", "C:\\AOE", "--session", "s", "--exe", "aoe.exe"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastMessage(r), "game aoe.exe không khởi động");
}

TEST(HelperGame, OlderGameProcessesAreIgnored) {
  // Creation times relative to the launch: 2 s or more before it is an
  // older copy; anything later may be ours.
  struct Case {
    std::chrono::milliseconds created;
    bool taken;
  };
  for (const Case& c : {Case{-10s, false}, Case{-2s, false}, Case{-1999ms, true}, Case{0ms, true}}) {
    SCOPED_TRACE(c.created.count());
    FakeSystem sys;
    FakeDirectPlay dp(sys);
    sys.advance(30s);
    // The old one stands first in the snapshot.
    auto& old = sys.procs.emplace_back();
    old.pid = 100;
    old.exeName = "empiresx.exe";
    old.created = sys.wallNow() + c.created;
    old.ended = sys.now() + 5s;
    sys.spawn(101, "notepad.exe");
    Ran r = run(dp, sys, kHostArgs);
    ASSERT_EQ(r.code, 0);
    const auto started = nlohmann::json::parse(r.lines[2]);
    EXPECT_EQ(started.at("pid").get<uint32_t>(), c.taken ? 100u : 4242u);
  }
}

TEST(HelperGame, ProcessesWhoseTimesCannotBeReadAreSkipped) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  sys.spawn(100, "Empiresx.exe").queryable = false;
  Ran r = run(dp, sys, kHostArgs);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(nlohmann::json::parse(r.lines[2]).at("pid").get<uint32_t>(), 4242u);
}

TEST(HelperGame, NoSnapshotCountsAsNoGame) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  sys.snapshotWorks = false;
  Ran r = run(dp, sys, kHostArgs);
  EXPECT_EQ(lastMessage(r), "game Empiresx.exe không khởi động");
}

TEST(HelperWatch, LobbyMessagesAreDrainedBetweenWaitsAndOnceMoreAtTheEnd) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.startDelay = 500ms;
  dp.runFor = 1000ms;  // runs from 500 ms to 1500 ms
  dp.messages = {
      {600ms, std::optional<LobbyMessage>(LobbyMessage{1, "hello"})},
      {600ms, std::optional<LobbyMessage>(LobbyMessage{0x80000000u, std::string("\x00\xff\x10", 3)})},
      {900ms, std::optional<LobbyMessage>(LobbyMessage{2, ""})},
      // An error is dropped and the next drain goes on.
      {1000ms, fail(hresultError(0x8877000E))},
      {1100ms, std::optional<LobbyMessage>(LobbyMessage{3, "after error"})},
      // Sent as the game ended: only the last drain sees it.
      {1500ms, std::optional<LobbyMessage>(LobbyMessage{4, "last words"})},
  };
  Ran r = run(dp, sys, kHostArgs);
  ASSERT_EQ(r.code, 0);
  const std::vector<std::string> want = {
      eventLine(Event("status", "Đang mở Age of Empires…")),
      "{\"event\":\"launched\"}\n",
      "{\"event\":\"game_started\",\"pid\":4242}\n",
      "{\"event\":\"lobby_msg\",\"data\":{\"data\":\"aGVsbG8=\",\"flags\":1}}\n",
      "{\"event\":\"lobby_msg\",\"data\":{\"data\":\"AP8Q\",\"flags\":2147483648}}\n",
      "{\"event\":\"lobby_msg\",\"data\":{\"data\":\"\",\"flags\":2}}\n",
      "{\"event\":\"lobby_msg\",\"data\":{\"data\":\"YWZ0ZXIgZXJyb3I=\",\"flags\":3}}\n",
      "{\"event\":\"lobby_msg\",\"data\":{\"data\":\"bGFzdCB3b3Jkcw==\",\"flags\":4}}\n",
      "{\"event\":\"exited\"}\n",
  };
  EXPECT_EQ(r.lines, want);
  EXPECT_TRUE(dp.messages.empty());
  // Every drain asks with the application id that Run returned.
  EXPECT_EQ(count(dp.trace, "receive 77"), static_cast<size_t>(std::count_if(
                                               dp.trace.begin(), dp.trace.end(),
                                               [](const std::string& s) { return s.rfind("receive", 0) == 0; })));
}

TEST(HelperWatch, WithoutAHandleTheProcessListIsPolled) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.gameOpenable = false;
  dp.startDelay = 0ms;
  dp.runFor = 1200ms;
  dp.messages = {{700ms, std::optional<LobbyMessage>(LobbyMessage{9, "x"})}};
  Ran r = run(dp, sys, kHostArgs);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(names(r), (std::vector<std::string>{"status", "launched", "game_started", "lobby_msg", "exited"}));
  EXPECT_EQ(sys.waits, 0);
  // Looks at 0, 500 and 1000 ms see it; the one at 1500 ms does not.
  EXPECT_EQ(sys.elapsed(), 1500ms);
}

TEST(HelperWatch, PollingStopsWhenAnotherProcessTakesTheName) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.gameOpenable = false;
  dp.startDelay = 0ms;
  dp.runFor = 1000ms;
  // A new copy, started while ours ran, stands first in the list.
  auto& next = sys.procs.emplace_back();
  next.pid = 5000;
  next.exeName = "Empiresx.exe";
  next.created = sys.wallNow() + 700ms;
  Ran r = run(dp, sys, kHostArgs);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.lines.back(), "{\"event\":\"exited\"}\n");
  EXPECT_EQ(sys.elapsed(), 1000ms);
}

TEST(HelperEnum, RepeatsWithOneDirectPlayObject) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.passTime = 1250ms;
  Session s = session("Phòng \"A\"", 0xAB);
  s.instance.data1 = 3435973819u;
  s.players = 3;
  dp.passes = {{}, {s}, {}};
  Ran r = run(dp, sys, {"enum", "--host", "10.8.0.5", "--repeat", "3"});
  ASSERT_EQ(r.code, 0);
  const std::vector<std::string> want = {
      "{\"event\":\"sessions\",\"message\":\"1.25s\",\"data\":null}\n",
      "{\"event\":\"sessions\",\"message\":\"2.5s\",\"data\":[{\"Instance\":{\"Data1\":3435973819,\"Data2\":8738,"
      "\"Data3\":13107,\"Data4\":[171,1,2,3,4,5,6,7]},\"Name\":\"Phòng \\\"A\\\"\",\"Players\":3,\"MaxPlayers\":8}]}\n",
      "{\"event\":\"sessions\",\"message\":\"3.75s\",\"data\":null}\n",
  };
  EXPECT_EQ(r.lines, want);
  EXPECT_EQ(count(dp.trace, "enumerator"), 1u);
  EXPECT_EQ(dp.enumeratorAddress, "addr:10.8.0.5");
  EXPECT_EQ(dp.sessionTimeouts, (std::vector<uint32_t>{1000, 1000, 1000}));
  EXPECT_EQ(dp.trace.back(), "lobby released");
}

TEST(HelperEnum, RepeatZeroOrLessEmitsNothing) {
  for (const char* n : {"0", "-2"}) {
    FakeSystem sys;
    FakeDirectPlay dp(sys);
    Ran r = run(dp, sys, {"enum", "--repeat", n});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.lines.empty());
    // The empty host is allowed.
    EXPECT_EQ(dp.enumeratorAddress, "addr:");
  }
}

TEST(HelperEnum, ErrorsEndTheCommand) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.sessionsError = hresultError(0x80004001);
  Ran r = run(dp, sys, {"enum", "-host", "1.2.3.4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lines, std::vector<std::string>{"{\"event\":\"error\",\"message\":\"DirectPlay lỗi 0x80004001\"}\n"});
}

TEST(HelperEnum, NonUtf8SessionNamesStillMakeAValidLine) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.passes = {{session("Ph\xf2ng", 1)}};  // cp1258 bytes
  Ran r = run(dp, sys, {"enum"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(nlohmann::json::parse(r.lines[0]).at("data")[0].at("Name"), "Ph\xef\xbf\xbdng");
}

TEST(HelperSelftest, ReportsAddressSizeAndSessions) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.passes = {{session("a", 1), session("b", 2)}};
  Ran r = run(dp, sys, {"selftest"});
  ASSERT_EQ(r.code, 0);
  // "addr:127.0.0.1" has 14 bytes.
  EXPECT_EQ(r.lines, std::vector<std::string>{
                         "{\"event\":\"ok\",\"message\":\"DirectPlay OK\",\"data\":{\"address_bytes\":14,\"sessions\":2}}\n"});
  EXPECT_EQ(dp.sessionTimeouts, std::vector<uint32_t>{1500});
  EXPECT_EQ(count(dp.trace, "enumerator closed"), 1u);
}

TEST(HelperSelftest, EachStepNamesItsFailure) {
  struct Case {
    std::function<void(FakeDirectPlay&)> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](FakeDirectPlay& dp) { dp.lobbyError = hresultError(kClassNotRegistered); },
       "lobby: DirectPlay chưa được bật trên Windows (REGDB_E_CLASSNOTREG)"},
      {[](FakeDirectPlay& dp) { dp.addressError = hresultError(0x80070057); }, "create address: DirectPlay lỗi 0x80070057"},
      {[](FakeDirectPlay& dp) { dp.sessionsError = hresultError(0x80004001); },
       "enum sessions: DirectPlay lỗi 0x80004001"},
      {[](FakeDirectPlay& dp) { dp.enumeratorError = hresultError(kNoSessions); },
       "enum sessions: không tìm thấy trận (DPERR_NOSESSIONS)"},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    FakeDirectPlay dp(sys);
    c.setup(dp);
    Ran r = run(dp, sys, {"selftest"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{eventLine(Event("error", c.message))});
  }
}

TEST(HelperTesthost, HostsForTheWaitThenCloses) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  Ran r = run(dp, sys, {"testhost", "--session", "Thử", "--wait", "5"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.lines, std::vector<std::string>{eventLine(Event("hosting", "Thử"))});
  EXPECT_EQ(sys.elapsed(), 5s);
  const std::vector<std::string> tail(dp.trace.end() - 3, dp.trace.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"host Thử at addr: aoe", "host closed", "lobby released"}));
}

TEST(HelperTesthost, OpenFailureIsTheError) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.hostError = hresultError(0x80004001);
  Ran r = run(dp, sys, {"testhost"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastMessage(r), "DirectPlay lỗi 0x80004001");
}

TEST(HelperStart, NoCommandAndUnknownCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int initCalls;
  };
  const std::vector<Case> cases = {
      {{}, "usage: vln-lobby host|join|enum|selftest ...", 0},
      {{"launch"}, "unknown command \"launch\"", 1},
      {{""}, "unknown command \"\"", 1},
      // A flag before the command is taken for the command.
      {{"--dir", "C:\\AOE", "host"}, "unknown command \"--dir\"", 1},
      {{"h\"ost\n"}, "unknown command \"h\\\"ost\\n\"", 1},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    FakeDirectPlay dp(sys);
    Ran r = run(dp, sys, c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{eventLine(Event("error", c.message))});
    EXPECT_EQ(dp.initCalls, c.initCalls);
    EXPECT_TRUE(r.err.empty());
  }
}

TEST(HelperStart, InitFailureComesBeforeTheCommandIsLookedAt) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.initError = Error("không tìm thấy dplayx.dll – hãy bật DirectPlay trong Windows");
  Ran r = run(dp, sys, {"nonsense"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lines, std::vector<std::string>{"{\"event\":\"error\",\"message\":\"không tìm thấy dplayx.dll – hãy bật "
                                              "DirectPlay trong Windows\"}\n"});
  EXPECT_TRUE(dp.trace.empty());
}

const char kUsageOfHost[] =
    "Usage of host:\n"
    "  -args string\n"
    "    \tgame command line\n"
    "  -dir string\n"
    "    \tgame folder\n"
    "  -exe string\n"
    "    \tgame exe (default \"Empiresx.exe\")\n"
    "  -host string\n"
    "    \thost IP (join/enum)\n"
    "  -max uint\n"
    "    \tmax players (default 8)\n"
    "  -player string\n"
    "    \tplayer name (default \"Player\")\n"
    "  -repeat int\n"
    "    \tenum: query this many times with one DirectPlay object (default 1)\n"
    "  -session string\n"
    "    \tsession name\n"
    "  -wait int\n"
    "    \tseconds to wait for the host session (join) (default 90)\n";

TEST(HelperFlags, BadFlagsPrintUsageAndExitTwoWithoutAnEvent) {
  struct Case {
    std::vector<std::string> args;
    std::string first;  // the line before the usage listing
  };
  const std::vector<Case> cases = {
      {{"host", "--bogus", "1"}, "flag provided but not defined: -bogus"},
      {{"host", "--dir"}, "flag needs an argument: -dir"},
      {{"host", "-max", "many"}, "invalid value \"many\" for flag -max: parse error"},
      {{"host", "-max=-1"}, "invalid value \"-1\" for flag -max: parse error"},
      {{"host", "-max", "4294967296"}, "invalid value \"4294967296\" for flag -max: value out of range"},
      {{"host", "-wait", "2147483648"}, "invalid value \"2147483648\" for flag -wait: value out of range"},
      {{"host", "-repeat", "1_"}, "invalid value \"1_\" for flag -repeat: parse error"},
      {{"host", "---dir", "x"}, "bad flag syntax: ---dir"},
      {{"host", "-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    FakeSystem sys;
    FakeDirectPlay dp(sys);
    Ran r = run(dp, sys, c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(r.err, c.first + "\n" + kUsageOfHost);
    EXPECT_EQ(dp.initCalls, 0);
  }
}

TEST(HelperFlags, UsageIsNamedAfterTheCommand) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  Ran r = run(dp, sys, {"enum", "-x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n', r.err.find('\n') + 1)),
            "flag provided but not defined: -x\nUsage of enum:");
  r = run(dp, sys, {"join", "-help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err.rfind("Usage of join:\n", 0), 0u);
  EXPECT_TRUE(r.lines.empty());
}

TEST(HelperFlags, FormsOfGivingAValue) {
  FakeSystem sys;
  FakeDirectPlay dp(sys);
  dp.passes = {{session("Phòng 1", 1)}};
  Ran r = run(dp, sys,
              {"join", "-dir", "C:\\AOE", "--session=Phòng 1", "-player=a=b", "--max", "0x10", "-host=10.0.0.1",
               "--args", "-nosound", "--", "--max", "3"});
  ASSERT_EQ(r.code, 0) << r.lines.back();
  EXPECT_EQ(dp.launched->sessionName, "Phòng 1");
  EXPECT_EQ(dp.launched->playerName, "a=b");
  EXPECT_EQ(dp.launched->maxPlayers, 16u);
  EXPECT_EQ(dp.registered[3].value, "-nosound");
  EXPECT_EQ(dp.enumeratorAddress, "addr:10.0.0.1");
}

TEST(HelperFlags, NumbersInEveryNotation) {
  struct Case {
    std::string text;
    int64_t value;  // -1000 for a parse error
  };
  for (const Case& c : {Case{"12", 12}, Case{"+12", 12}, Case{"-12", -12}, Case{"0x1f", 31}, Case{"017", 15},
                        Case{"0o17", 15}, Case{"0b101", 5}, Case{"1_000", 1000}, Case{"-2147483648", -2147483648},
                        Case{"", -1000}, Case{"1__0", -1000}, Case{"08", -1000}, Case{" 1", -1000}}) {
    SCOPED_TRACE(c.text);
    FakeSystem sys;
    FakeDirectPlay dp(sys);
    dp.passTime = 0ms;
    Ran r = run(dp, sys, {"testhost", "--wait", c.text});
    if (c.value == -1000) {
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "invalid value \"" + c.text + "\" for flag -wait: parse error");
    } else {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(sys.elapsed(), std::chrono::seconds(std::max<int64_t>(c.value, 0)));
    }
  }
}

}  // namespace
}  // namespace vln::helper
