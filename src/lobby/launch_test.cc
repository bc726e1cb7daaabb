#include "lobby/launch.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <cstdlib>
#include <fstream>

#include "base/files.h"
#include "platform/platform.h"
#include "testing/env.h"
#include "testing/tempdir.h"

namespace vln::lobby {
namespace {

namespace fs = std::filesystem;

// Whether the process of that id has ended.
bool gone(uint32_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  return ::kill(static_cast<pid_t>(pid), 0) != 0;
#endif
}

// Stand-ins for the helper that print what the real one prints on standard
// output and exit with a chosen code: small shell scripts, and on Windows
// our stand-in program (testing/faketool_windows.cc) under the name, doing
// what its NAME.script says.
class LobbyRun : public ::testing::Test {
 protected:
  // The program of that name doing `sh` (POSIX) or `win` (Windows).
  std::string script(const std::string& name, const std::string& sh, const std::string& win) {
#ifdef _WIN32
    (void)sh;
    fs::path path = dir.path() / (name + ".exe");
    fs::copy_file(platform::programPath().value().parent_path() / "vln_faketool.exe", path);
    std::ofstream(dir.path() / (name + ".script"), std::ios::binary) << win;
#else
    (void)win;
    fs::path path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << sh;
    fs::permissions(path, fs::perms(0755));
#endif
    return path.string();
  }
  // A helper that prints output and exits with code.
  Command helper(const std::string& output, int code) {
    static int n = 0;
    fs::path out = dir.path() / ("out" + std::to_string(++n));
    std::ofstream(out, std::ios::binary) << output;
    std::string name = "helper" + std::to_string(n);
    return Command{script(name, "cat '" + out.string() + "'\nexit " + std::to_string(code) + "\n",
                          "print " + out.string() + "\nexit " + std::to_string(code) + "\n"),
                   {}};
  }
  struct Outcome {
    std::vector<Event> events;
    Status status;
  };
  Outcome run(const Command& cmd, const Context& ctx = background()) {
    Outcome o;
    o.status = runCommand(ctx, [&](const Event& e) { o.events.push_back(e); }, cmd);
    return o;
  }
  static std::string text(const Status& st) { return st ? "<none>" : st.error().text(); }
  std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  vln::testing::TempDir dir;
};

TEST_F(LobbyRun, CommandLinesForHostAndJoin) {
  const std::string recorded = (dir.path() / "args").string();
  const std::string rec = script("recorder", "printf '%s\\n' \"$@\" > '" + recorded + "'\n", "args " + recorded + "\n");
  Options host{.Host = true,
               .GameDir = "C:\\Games\\Age of Empires",
               .Exe = "Empiresx.exe",
               .Args = "-nostartup -lan",
               .Player = "Tí Nị",
               .Session = "Phòng 7 của Tí",
               .HostIP = "10.66.0.9",
               .MaxPlayers = 8};
  Options join = host;
  join.Host = false;
  join.Args = "";
  join.MaxPlayers = 4;
  struct Case {
    Options o;
    std::vector<std::string> want;
  } cases[] = {
      {host,
       {"host", "--dir", "C:\\Games\\Age of Empires", "--exe", "Empiresx.exe", "--args", "-nostartup -lan", "--player",
        "Tí Nị", "--session", "Phòng 7 của Tí", "--max", "8"}},
      // --host last, for a guest only; an empty value stays an argument.
      {join,
       {"join", "--dir", "C:\\Games\\Age of Empires", "--exe", "Empiresx.exe", "--args", "", "--player", "Tí Nị",
        "--session", "Phòng 7 của Tí", "--max", "4", "--host", "10.66.0.9"}},
  };
  for (const auto& c : cases) {
    fs::remove(recorded);
    auto r = run(Command{rec, helperArgs(c.o)});
    EXPECT_TRUE(r.status.has_value()) << text(r.status);
    EXPECT_EQ(lines(recorded), c.want);
  }
}

TEST_F(LobbyRun, OnLinuxTheHelperRunsUnderWineInTheGamesPrefix) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: the Windows client starts the helper itself, not through Wine";
#endif
  // A wine that records its prefix and arguments, first on PATH.
  fs::create_directories(dir.path() / "bin");
  const std::string recorded = (dir.path() / "wine-args").string();
  std::ofstream(dir.path() / "bin" / "wine") << "#!/bin/sh\nprintf '%s\\n' \"$WINEPREFIX\" \"$@\" > '" << recorded
                                             << "'\necho '{\"event\":\"exited\"}'\n";
  fs::permissions(dir.path() / "bin" / "wine", fs::perms(0755));
  vln::testing::ScopedPathFirst path(dir.path() / "bin");
  vln::testing::ScopedEnv prefixVar("WINEPREFIX", (dir.path() / "default-prefix").string());

  const std::string prefix = (dir.path() / "games prefix").string();
  struct Case {
    std::string gameDir;
    std::string wantPrefix;
    std::string wantDir;
  } cases[] = {
      // The prefix that holds the folder, and the folder as its C: drive.
      {prefix + "/drive_c/Games/AOE", prefix, "C:\\Games\\AOE"},
      // A folder in no prefix: $WINEPREFIX, and the folder on Z:.
      {"/srv/aoe", (dir.path() / "default-prefix").string(), "Z:\\srv\\aoe"},
  };
  EXPECT_TRUE(Ready(cases[0].gameDir).has_value());
  for (const auto& c : cases) {
    Options o{.Host = false, .GameDir = c.gameDir, .Exe = "Empiresx.exe", .Player = "p", .Session = "s",
              .HostIP = "10.66.0.1", .MaxPlayers = 8};
    auto r = run(helperCommand(o, "/opt/zv/vln-lobby-0a1b2c3d.exe"));
    EXPECT_TRUE(r.status.has_value()) << text(r.status);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].Event, "exited");
    std::vector<std::string> want = {c.wantPrefix, "/opt/zv/vln-lobby-0a1b2c3d.exe",
                                     "join", "--dir", c.wantDir, "--exe", "Empiresx.exe", "--args", "",
                                     "--player", "p", "--session", "s", "--max", "8", "--host", "10.66.0.1"};
    EXPECT_EQ(lines(recorded), want);
  }
}

TEST_F(LobbyRun, MissingWineIsTheVietnameseErrorBeforeAnything) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: the Windows client needs no Wine";
#endif
  // PATH with the usual tools but no wine.
  fs::create_directories(dir.path() / "empty");
  Status st, notRunnable;
  {
    vln::testing::ScopedEnv path("PATH", (dir.path() / "empty").string());
    st = Ready("/home/p/.wine/drive_c/AOE");
    // A file named wine that cannot be run is no Wine either.
    std::ofstream(dir.path() / "empty" / "wine") << "not a program";
    fs::permissions(dir.path() / "empty" / "wine", fs::perms(0644));
    notRunnable = Ready("/home/p/.wine/drive_c/AOE");
  }
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "chưa cài Wine, hãy cài Wine để chơi game (ví dụ: sudo apt install wine)");
  ASSERT_FALSE(notRunnable.has_value());
  EXPECT_EQ(notRunnable.error().text(), kNoWine);
}

TEST_F(LobbyRun, EventsReachTheCallerInOrderAndOtherLinesAreSkipped) {
  const std::string out =
      "{\"event\":\"status\",\"message\":\"Đang tìm trận của chủ phòng tại 10.66.0.9…\"}\n"
      "fixme:dplay:something Wine says on stdout\n"
      "\n"
      "{\"event\":\"status\",\"message\":\"Đang mở Age of Empires…\"}\r\n"
      "[1,2]\n"
      "null\n"
      "{\"event\":7}\n"
      "{\"event\":\"lobby_msg\",\"pid\":-1}\n"
      "{\"event\":\"launched\"}\n"
      "{\"event\":\"game_started\",\"pid\":4242}\n"
      "{\"event\":\"lobby_msg\",\"data\":{\"data\":\"AAECAw==\",\"flags\":1}}\n"
      "{\"event\":\"lobby_msg\",\"data\":{\"data\":\"\",\"flags\":0}}\n"
      "{\"event\":\"lobby_msg\",\"data\":null,\"extra\":true}\n"
      "{\"event\":\"exited\"}";  // the last line without its line feed
  auto r = run(helper(out, 0));
  EXPECT_TRUE(r.status.has_value()) << text(r.status);
  std::vector<Event> want = {
      {.Event = "status", .Message = "Đang tìm trận của chủ phòng tại 10.66.0.9…"},
      {.Event = "status", .Message = "Đang mở Age of Empires…"},
      {.Event = "launched"},
      {.Event = "game_started", .PID = 4242},
      {.Event = "lobby_msg", .Data = LobbyMsg{1, "AAECAw=="}},
      {.Event = "lobby_msg", .Data = LobbyMsg{0, ""}},
      {.Event = "lobby_msg"},
      {.Event = "exited"},
  };
  EXPECT_EQ(r.events, want);
}

TEST_F(LobbyRun, StandardErrorIsNoEventSource) {
  auto cmd = Command{script("noisy",
                            "echo '{\"event\":\"error\",\"message\":\"from stderr\"}' >&2\n"
                            "echo '{\"event\":\"launched\"}'\n",
                            "echo-err {\"event\":\"error\",\"message\":\"from stderr\"}\n"
                            "echo {\"event\":\"launched\"}\n"),
                     {}};
  auto r = run(cmd);
  EXPECT_TRUE(r.status.has_value()) << text(r.status);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].Event, "launched");
}

TEST_F(LobbyRun, TheLastErrorLineWinsThenTheExitThenNone) {
  struct Case {
    std::string output;
    int code;
    std::string want;
  } cases[] = {
      {"{\"event\":\"error\",\"message\":\"first\"}\n{\"event\":\"error\",\"message\":\"không thấy trận của chủ "
       "phòng. Chủ phòng đã mở game chưa? Kiểm tra kết nối LAN ảo\"}\n",
       1, "không thấy trận của chủ phòng. Chủ phòng đã mở game chưa? Kiểm tra kết nối LAN ảo"},
      // The error line decides even when the exit code says all is well,
      // and events after it do not clear it.
      {"{\"event\":\"error\",\"message\":\"game Empiresx.exe không khởi động\"}\n{\"event\":\"exited\"}\n", 0,
       "game Empiresx.exe không khởi động"},
      {"{\"event\":\"status\",\"message\":\"Đang mở Age of Empires…\"}\n", 3, "exit status 3"},
      {"", 2, "exit status 2"},
      {"{\"event\":\"exited\"}\n", 0, "<none>"},
  };
  for (const auto& c : cases) {
    auto r = run(helper(c.output, c.code));
    EXPECT_EQ(text(r.status), c.want) << c.output;
  }
}

TEST_F(LobbyRun, ALineOverOneMebibyteEndsTheEventsButTheExitStillDecides) {
  // Exactly 1 MiB is still a line.
  std::string head = "{\"event\":\"status\",\"message\":\"";
  std::string full = head + std::string(kLineMax - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(full.size(), kLineMax);
  const std::string tail =
      std::string(kLineMax + 1, 'a') + "\n{\"event\":\"error\",\"message\":\"never read\"}\n" +
      std::string(300 << 10, 'b') + "\n";  // more than a pipe holds: the helper only ends when it is read away
  const std::string out = "{\"event\":\"launched\"}\n" + full + "\n" + tail;
  struct Case {
    int code;
    std::string want;
  } cases[] = {{4, "exit status 4"}, {0, "<none>"}};
  for (const auto& c : cases) {
    auto r = run(helper(out, c.code));
    EXPECT_EQ(text(r.status), c.want);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].Event, "launched");
    EXPECT_EQ(r.events[1].Message.size(), kLineMax - head.size() - 2);
  }
}

TEST_F(LobbyRun, TheContextsEndKillsTheHelper) {
  // The helper reports its pid, starts a child of its own and then waits
  // for ever, as one waiting for a game does.
  auto cmd = Command{script("waiter",
                            "sleep 300 &\n"
                            "echo \"{\\\"event\\\":\\\"game_started\\\",\\\"pid\\\":$$}\"\n"
                            "echo \"{\\\"event\\\":\\\"status\\\",\\\"message\\\":\\\"$!\\\"}\"\n"
                            "wait\n",
                            "pid-event\nchild\nwait\n"),
                     {}};
  auto [ctx, cancel] = with_cancel(background());
  std::vector<Event> events;
  Status st = runCommand(
      ctx,
      [&](const Event& e) {
        events.push_back(e);
        if (e.Event == "status") cancel();
      },
      cmd);
  ASSERT_EQ(events.size(), 2u);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(errors::is(st.error(), kCanceled));
  // The helper is gone and reaped. Its child is gone too: it held the
  // output pipe open, so the reading could only end once it had died.
  EXPECT_TRUE(gone(events[0].PID));
  ASSERT_FALSE(events[1].Message.empty());
#ifdef _WIN32
  // The helper's job took its child along. (On Linux the child, reparented,
  // may still be an unreaped zombie for a moment, which kill(pid, 0) finds.)
  EXPECT_TRUE(gone(static_cast<uint32_t>(std::stoul(events[1].Message))));
#endif

  // An already ended context starts nothing.
  auto [ended, stop] = with_cancel(background());
  stop();
  const fs::path marker = dir.path() / "started";
  auto r = run(Command{script("marker", "touch '" + marker.string() + "'\n", "touch " + marker.string() + "\n"), {}}, ended);
  EXPECT_EQ(text(r.status), "context canceled");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LobbyRun, AHelperThatCannotStartIsTheSystemsError) {
  auto r = run(Command{(dir.path() / "no-such-helper.exe").string(), {"host"}});
  EXPECT_TRUE(r.events.empty());
  EXPECT_NE(text(r.status).find("no-such-helper.exe"), std::string::npos) << text(r.status);
}

TEST(LobbyEvents, DecodingAndTheLogForm) {
  auto e = parseEvent(R"({"event":"lobby_msg","message":"m","pid":4294967295,"data":{"flags":7,"data":"AAE="}})");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, (Event{.Event = "lobby_msg", .Message = "m", .PID = 4294967295u, .Data = LobbyMsg{7, "AAE="}}));
  EXPECT_EQ(describe(*e), "{Event:lobby_msg Message:m PID:4294967295 Data:&{Flags:7 Data:AAE=}}");
  EXPECT_EQ(describe(Event{.Event = "launched"}), "{Event:launched Message: PID:0 Data:<nil>}");
  EXPECT_EQ(describe(Event{.Event = "lobby_msg", .Data = LobbyMsg{2, std::string(64, 'A') + "BBBB"}}),
            "{Event:lobby_msg Message: PID:0 Data:&{Flags:2 Data:" + std::string(64, 'A') + "…(68 chars)}}");
  // A character that crosses the cut stays out whole, so the log line is
  // UTF-8 (63 bytes, then the two of "ư").
  EXPECT_EQ(describe(Event{.Event = "lobby_msg", .Data = LobbyMsg{0, std::string(63, 'A') + "ưBB"}}),
            "{Event:lobby_msg Message: PID:0 Data:&{Flags:0 Data:" + std::string(63, 'A') + "…(67 chars)}}");
  EXPECT_EQ(describe(Event{.Event = "lobby_msg", .Data = LobbyMsg{0, std::string(62, 'A') + "ư😀"}}),
            "{Event:lobby_msg Message: PID:0 Data:&{Flags:0 Data:" + std::string(62, 'A') + "ư…(68 chars)}}");
  for (const char* bad : {R"({"event":"x","pid":4294967296})", R"({"event":"x","pid":1.5})",
                          R"({"event":"x","data":{"flags":"1"}})", R"({"event":"x","data":{"data":5}})",
                          R"({"event":"x","data":[]})", R"({"message":true})", R"("text")", "{", ""}) {
    EXPECT_FALSE(parseEvent(bad).has_value()) << bad;
  }
}

TEST(LobbyEvents, TheRoomStateEachEventCauses) {
  using State = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    Event e;
    State want;
  } cases[] = {
      {{.Event = "status", .Message = "Đang mở Age of Empires…"},
       State{{"starting", "Đang mở Age of Empires…"}}},
      {{.Event = "launched"}, State{{"starting", "Đang vào màn hình chọn quân…"}}},
      {{.Event = "game_started", .PID = 12}, State{{"running", "Game đang chạy"}}},
      {{.Event = "game_started", .Message = "Game giả lập đang chạy", .PID = 12},
       State{{"running", "Game giả lập đang chạy"}}},
      {{.Event = "lobby_msg", .Data = LobbyMsg{1, "AA=="}}, std::nullopt},
      {{.Event = "exited"}, std::nullopt},
      {{.Event = "error", .Message = "x"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stateOf(c.e), c.want) << c.e.Event;
}

}  // namespace
}  // namespace vln::lobby
