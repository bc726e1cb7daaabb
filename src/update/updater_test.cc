#include "update/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/platform.h"
#ifdef _WIN32
#include "platform/windows/testutil.h"
#endif
#include "testing/crashsim.h"
#include "testing/filemode.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"

namespace vln::updater {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vln::testing::Response;
using vln::testing::TestServer;

std::string read(const fs::path& p) { return files::readFile(p).value_or("<missing>"); }
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
fs::path with(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

// A program folder in a temporary folder, a server that offers one file,
// and a System whose renames can be made to fail per step.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = dir.path() / "ZeraVelmora";
    write(program, "old program");
    newFile = "new program build";
    digest = crypto::sha256Hex(newFile);
    server.route("GET", "/client", [this](auto&) {
      ++downloads;
      return Response::text(200, newFile);
    });
    server.route("GET", "/missing", [](auto&) { return Response::text(404, "no"); });
    ASSERT_TRUE(log::openFile(dir.path() / "client.log").has_value());
  }
  void TearDown() override { log::closeFile(); }

  System sys() {
    System s = System::real();
    s.reportedPath = [this]() -> Result<fs::path> { return program; };
    s.resolvedPath = [this]() -> Result<fs::path> { return program; };
    s.renameOnce = [this](const fs::path& from, const fs::path& to) {
      {
        std::lock_guard lock(mu);
        ++attempts[from.filename().string() + ">" + to.filename().string()];
        if (failing.contains(from.filename().string() + ">" + to.filename().string())) {
          return std::make_error_code(std::errc::permission_denied);
        }
      }
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec;
    };
    if (s.linkOnce) {
      // "link" in failing: a file system without hard links (vfat answers
      // EPERM).
      s.linkOnce = [this, real = s.linkOnce](const fs::path& from, const fs::path& to) {
        {
          std::lock_guard lock(mu);
          ++attempts["link"];
          if (failing.contains("link")) return std::make_error_code(std::errc::operation_not_permitted);
        }
        return real(from, to);
      };
    }
    s.startNew = [this](const fs::path& p) -> Status {
      std::lock_guard lock(mu);
      started.push_back(p);
      if (startFails) return fail("start failed");
      return {};
    };
    s.exitNow = [this] { exited = true; };
    s.retryPause = std::chrono::microseconds(100);
    return s;
  }

  protocol::UpdateInfo offer(const std::string& version = "0.2.0") {
    protocol::UpdateInfo u;
    u.LatestVersion = version;
    u.Available = true;
    u.URL = server.url() + "/client";
    u.SHA256 = digest;
    return u;
  }

  // A staged update as Stage leaves it: the file, then its record of
  // version and digest.
  void stage(const std::string& version, const std::string& content = "staged program") {
    write(with(program, ".pending"), content);
    write(with(program, ".pending.ver"), version + "\n" + crypto::sha256Hex(content) + "\n");
  }

  std::string logText() { return read(dir.path() / "client.log"); }

  vln::testing::TempDir dir;
  TestServer server;
  fs::path program;
  std::string newFile;
  std::string digest;
  std::atomic<int> downloads{0};
  std::mutex mu;
  std::map<std::string, int> attempts;
  std::set<std::string> failing;
  std::vector<fs::path> started;
  bool startFails = false;
  bool exited = false;
};

TEST_F(UpdaterTest, StageDownloadsOnceAndRecordsTheVersion) {
  Updater u(sys());
  auto info = offer();
  info.SHA256 = crypto::sha256Hex(newFile);
  for (auto& c : info.SHA256) c = static_cast<char>(std::toupper(c));  // upper case is accepted
  ASSERT_TRUE(u.Stage(background(), info).has_value());
  EXPECT_EQ(read(with(program, ".pending")), newFile);
  EXPECT_EQ(read(with(program, ".pending.ver")), "0.2.0\n" + digest + "\n");
  if (vln::testing::kFileModes) {
    EXPECT_EQ(vln::testing::modeOf(with(program, ".pending.ver")), 0644u);
    // The staged file is a program: it must be able to start once it is
    // moved in (the running program here is 0644, so 0755 is the floor).
    EXPECT_EQ(vln::testing::modeOf(with(program, ".pending")), 0755u);
  }
  EXPECT_EQ(u.Staged(), "0.2.0");

  ASSERT_TRUE(u.Stage(background(), info).has_value());
  EXPECT_EQ(downloads.load(), 1) << "an offer already staged with its digest is not fetched again";

  // Another version, or the same version whose file was changed, is fetched.
  write(with(program, ".pending"), "tampered");
  ASSERT_TRUE(u.Stage(background(), info).has_value());
  EXPECT_EQ(downloads.load(), 2);
  EXPECT_EQ(read(with(program, ".pending")), newFile);
}

TEST_F(UpdaterTest, OffersWithoutAFileAreRefusedBeforeAnyRequest) {
  Updater u(sys());
  struct Case {
    std::string url;
    std::string sha;
  } cases[] = {{server.url() + "/client", digest.substr(1)},
               {server.url() + "/client", digest + "0"},
               {"", digest}};
  for (const auto& c : cases) {
    auto info = offer("0.3.0");
    info.URL = c.url;
    info.SHA256 = c.sha;
    auto st = u.Stage(background(), info);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "no download for 0.3.0");
    auto ap = u.Apply(background(), {}, info);
    ASSERT_FALSE(ap.has_value());
    EXPECT_EQ(ap.error().text(), "máy chủ chưa cung cấp bản cập nhật, vui lòng tải từ trang chủ");
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read(program), "old program");
}

TEST_F(UpdaterTest, FailedStagingIsNeverReportedAsStaged) {
  Updater u(sys());
  stage("0.1.9");
  auto info = offer();
  info.URL = server.url() + "/missing";
  auto st = u.Stage(background(), info);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().text(), HasSubstr("HTTP 404"));
  EXPECT_EQ(u.Staged(), "");
  EXPECT_FALSE(fs::exists(with(program, ".pending.part")));
}

TEST_F(UpdaterTest, StagedNeedsBothFilesAndTrimsTheVersion) {
  Updater u(sys());
  EXPECT_EQ(u.Staged(), "");
  write(with(program, ".pending.ver"), " 0.2.0\r\n" + digest + "\n");
  EXPECT_EQ(u.Staged(), "") << "a version without its file is not staged";
  write(with(program, ".pending"), "x");
  EXPECT_EQ(u.Staged(), "0.2.0");
  u.DropStaged();
  EXPECT_FALSE(fs::exists(with(program, ".pending")));
  EXPECT_FALSE(fs::exists(with(program, ".pending.ver")));
  u.DropStaged();  // nothing left: no error, no crash
}

TEST_F(UpdaterTest, ApplyPendingDecidesByVersionAndServerAnswer) {
  struct Case {
    const char* name;
    std::string staged;
    std::optional<Result<bool>> answer;  // none: the server must not be asked
    bool installed;
    bool stagedAfter;
    const char* logLine;
  } cases[] = {
      {"nothing staged", "", std::nullopt, false, false, nullptr},
      {"same version", "0.1.1", std::nullopt, false, false, nullptr},
      {"older version", "0.1.0", std::nullopt, false, false, nullptr},
      {"server unreachable", "0.2.0", Result<bool>(fail("dial tcp: refused")), false, true,
       "staged update 0.2.0: server not reachable, kept for next start: dial tcp: refused"},
      {"no longer offered", "0.2.0", Result<bool>(false), false, false, "staged update 0.2.0 is no longer offered, dropped"},
      {"still offered", "0.2.0", Result<bool>(true), true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(program, "old program");
    fs::remove(with(program, ".old"));
    started.clear();
    if (!c.staged.empty()) stage(c.staged);
    Updater u(sys());
    int asked = 0;
    bool got = u.ApplyPending("0.1.1", [&](const std::string& v) -> Result<bool> {
      ++asked;
      EXPECT_EQ(v, c.staged);
      return c.answer ? *c.answer : Result<bool>(true);
    });
    EXPECT_EQ(got, c.installed);
    EXPECT_EQ(asked, c.answer ? 1 : 0);
    EXPECT_EQ(u.Staged() != "", c.stagedAfter);
    if (c.installed) {
      EXPECT_EQ(read(program), "staged program");
      EXPECT_EQ(read(with(program, ".old")), "old program");
      EXPECT_FALSE(fs::exists(with(program, ".pending.ver")));
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0], program);
    } else {
      EXPECT_EQ(read(program), "old program");
      EXPECT_TRUE(started.empty());
    }
    if (c.logLine) {
      EXPECT_THAT(logText(), HasSubstr(c.logLine));
    }
    u.DropStaged();
  }
}

TEST_F(UpdaterTest, ApplyPendingThatCannotStartTheNewProgramCarriesOn) {
  stage("0.2.0");
  startFails = true;
  Updater u(sys());
  EXPECT_FALSE(u.ApplyPending("0.1.1", [](const std::string&) -> Result<bool> { return true; }));
  EXPECT_EQ(read(program), "staged program") << "the exchange stays done; the next start runs the new file";
}

TEST_F(UpdaterTest, ApplyPendingWithAFailedExchangeKeepsTheStagedFiles) {
  stage("0.2.0");
  failing = {"link", "ZeraVelmora>ZeraVelmora.old"};
  Updater u(sys());
  EXPECT_FALSE(u.ApplyPending("0.1.1", [](const std::string&) -> Result<bool> { return true; }));
  EXPECT_EQ(read(program), "old program");
  EXPECT_EQ(u.Staged(), "0.2.0") << "a later start tries again";
  EXPECT_THAT(logText(), HasSubstr("staged update 0.2.0: không thay được file chương trình: rename "));
}

// Where the system has hard links (Linux), the old program keeps its name
// until the new one replaces it in one rename; Windows (and a file system
// without links) moves it aside first.
#ifdef _WIN32
constexpr bool kLinks = false;
#else
constexpr bool kLinks = true;
#endif

// The exchange with a failure injected at each step: the program file is
// in place afterwards with its old content, except when every way back
// fails, which is logged.
TEST_F(UpdaterTest, ExchangeRestoresTheProgramAtEveryFailingStep) {
  struct Case {
    const char* name;
    std::set<std::string> failing;
    bool copyFails;
    const char* error;
    const char* programAfter;
    int asideAttempts;  // renames of the program to .old
  } cases[] = {
      {"program cannot be moved aside",
       {"link", "ZeraVelmora>ZeraVelmora.old"},
       false,
       "không thay được file chương trình: rename ",
       "old program",
       20},
      {"new file cannot be moved in, program moved aside",
       {"link", "ZeraVelmora.new>ZeraVelmora"},
       false,
       "không cài được bản mới: rename ",
       "old program",
       1},
      // With a second name the program never left its place: nothing to
      // put back.
      {"new file cannot be moved in, program linked",
       {"ZeraVelmora.new>ZeraVelmora"},
       false,
       "không cài được bản mới: rename ",
       "old program",
       kLinks ? 0 : 1},
      {"restore by rename fails, copy works",
       {"link", "ZeraVelmora.new>ZeraVelmora", "ZeraVelmora.old>ZeraVelmora"},
       false,
       "không cài được bản mới: rename ",
       "old program",
       1},
      {"every way back fails",
       {"link", "ZeraVelmora.new>ZeraVelmora", "ZeraVelmora.old>ZeraVelmora"},
       true,
       "không cài được bản mới: rename ",
       "<missing>",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(program, "old program");
    write(with(program, ".new"), "new program");
    write(with(program, ".old"), "stale leftover");
    attempts.clear();
    failing = c.failing;
    System s = sys();
    if (c.copyFails) s.copyFile = [](const fs::path&, const fs::path&) -> Status { return fail("disk full"); };
    Updater u(s);
    auto st = u.swap(program, with(program, ".new"));
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().text(), StartsWith(c.error));
    EXPECT_THAT(st.error().text(), HasSubstr("Permission denied"));
    ASSERT_NE(st.error().cause(), nullptr) << "the rename error stays inspectable";
    EXPECT_EQ(read(program), c.programAfter);
    EXPECT_EQ(attempts["ZeraVelmora>ZeraVelmora.old"], c.asideAttempts);
    EXPECT_EQ(attempts["link"], kLinks ? 1 : 0);
    for (const auto& f : c.failing) {
      if (f != "link") {
        EXPECT_EQ(attempts[f], 20) << f;
      }
    }
    if (c.asideAttempts == 0) {
      EXPECT_FALSE(fs::exists(with(program, ".old"))) << "the second name is taken back";
      EXPECT_EQ(read(with(program, ".new")), "new program") << "a later try finds the new file";
    }
    if (c.copyFails) {
      EXPECT_THAT(logText(), HasSubstr("update: " + program.string() + " is missing, restore it from " +
                                       with(program, ".old").string() + ": rename "));
      EXPECT_THAT(logText(), HasSubstr(" / disk full"));
      EXPECT_EQ(read(with(program, ".old")), "old program") << "the old program is still on disk";
    }
    fs::remove(program);
  }
}

// A crash (or a power loss) after any step of the exchange at start leaves
// a program file that starts: the old one or the whole new one, and the
// next start finishes the update.
TEST_F(UpdaterTest, ExchangeAtStartNeverLeavesTheFolderWithoutAProgram) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash simulation forks a child process, which Windows has no call for";
#else
  const fs::path folder = dir.path() / "app";
  program = folder / "ZeraVelmora";
  const std::string staged = "staged program 0.2.0";
  auto offered = [](const std::string&) -> Result<bool> { return true; };
  auto prepare = [&] {
    write(program, "old program");
    stage("0.2.0", staged);
  };
  auto scenario = [&] {
    System s = sys();
    s.renameOnce = [](const fs::path& from, const fs::path& to) { return files::replace(from, to); };
    Updater u(s);
    (void)u.ApplyPending("0.1.1", offered);
  };
  int ops = vln::testing::CrashSim(folder, prepare, scenario).run([&](const vln::testing::CrashPoint& p) {
    const std::string now = read(program);
    EXPECT_TRUE(now == "old program" || now == staged) << p.describe() << ": program file holds " << now;
    // The next start.
    Updater u(sys());
    (void)u.ApplyPending("0.1.1", offered);
    u.Cleanup();
    EXPECT_EQ(read(program), staged) << p.describe();
    EXPECT_EQ(u.Staged(), "") << p.describe();
  });
  EXPECT_GE(ops, 3);
#endif
}

TEST_F(UpdaterTest, RenameRetriesUntilTheFileIsFree) {
  write(with(program, ".new"), "new program");
  int calls = 0;
  System s = sys();
  s.renameOnce = [&](const fs::path& from, const fs::path& to) {
    if (++calls < 5) return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  Updater u(s);
  ASSERT_TRUE(u.rename(with(program, ".new"), with(program, ".next")).has_value());
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(read(with(program, ".next")), "new program");
}

TEST_F(UpdaterTest, ApplyDownloadsExchangesRestartsAndExits) {
  stage("0.1.5");
  Updater u(sys());
  std::vector<std::pair<int64_t, int64_t>> progress;
  auto st = u.Apply(background(), [&](int64_t done, int64_t total) { progress.emplace_back(done, total); }, offer());
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(read(program), newFile);
  EXPECT_EQ(read(with(program, ".old")), "old program");
  EXPECT_EQ(u.Staged(), "") << "an immediate update supersedes a staged one";
  EXPECT_FALSE(fs::exists(with(program, ".new")));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(static_cast<int64_t>(newFile.size()), static_cast<int64_t>(newFile.size())));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(exited);
}

TEST_F(UpdaterTest, ApplyFailuresLeaveTheProgramInPlace) {
  {
    Updater u(sys());
    auto info = offer();
    info.URL = server.url() + "/missing";
    auto st = u.Apply(background(), {}, info);
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().text(), HasSubstr("HTTP 404"));
    EXPECT_EQ(read(program), "old program");
    EXPECT_FALSE(fs::exists(with(program, ".new")));
    EXPECT_FALSE(exited);
  }
  {
    startFails = true;
    Updater u(sys());
    auto st = u.Apply(background(), {}, offer());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "đã cập nhật nhưng không khởi động lại được, hãy mở lại phần mềm: start failed");
    EXPECT_EQ(read(program), newFile);
    EXPECT_FALSE(exited);
  }
}

TEST_F(UpdaterTest, CleanupRemovesLeftoversOnly) {
  for (const char* s : {".old", ".new", ".new.part", ".pending.part", ".pending", ".pending.ver"}) {
    write(with(program, s), "x");
  }
  Updater(sys()).Cleanup();
  for (const char* s : {".old", ".new", ".new.part", ".pending.part"}) EXPECT_FALSE(fs::exists(with(program, s))) << s;
  for (const char* s : {"", ".pending", ".pending.ver"}) EXPECT_TRUE(fs::exists(with(program, s))) << s;
}

// Two stagings of the same offer at once: the lock makes the second wait
// and find the file staged.
TEST_F(UpdaterTest, ConcurrentStagingsDownloadOnce) {
  Updater u(sys());
  auto info = offer();
  std::thread a([&] { EXPECT_TRUE(u.Stage(background(), info).has_value()); });
  std::thread b([&] { EXPECT_TRUE(u.Stage(background(), info).has_value()); });
  a.join();
  b.join();
  EXPECT_EQ(downloads.load(), 1);
  EXPECT_EQ(u.Staged(), "0.2.0");
}

// The whole way with real files and a real process, staged and immediate:
// the new program arrives through the download alone (nothing here sets
// its mode), replaces the running one and is started with "--updated" in
// its folder.
TEST_F(UpdaterTest, RealProgramIsExchangedAndStarted) {
#ifdef _WIN32
  // The new program is the platform tests' child program, which, started
  // with "--updated", writes "new --updated" into "ran" of its folder as
  // the script below does. The old one is never started here.
  program = dir.path() / "ZeraVelmora.exe";
  const std::string oldProgram = "old program";
  auto child = files::readFile(platform::testing::childExe());
  ASSERT_TRUE(child) << child.error().text();
  const std::string newProgram = *child;
#else
  const std::string oldProgram = "#!/bin/sh\necho old >ran\n";
  const std::string newProgram = "#!/bin/sh\necho \"new $1\" >ran.tmp && mv ran.tmp ran\n";
#endif
  for (bool immediate : {false, true}) {
    SCOPED_TRACE(immediate ? "immediate" : "staged");
    fs::remove(dir.path() / "ran");
    fs::remove(with(program, ".old"));
    write(program, oldProgram);
    fs::permissions(program, fs::perms(0700));  // the running program as installed
    newFile = newProgram;
    digest = crypto::sha256Hex(newFile);
    System s = System::real();
    s.reportedPath = [this]() -> Result<fs::path> { return program; };
    s.resolvedPath = [this]() -> Result<fs::path> { return program; };
    bool exitedNow = false;
    s.exitNow = [&] { exitedNow = true; };
    Updater u(s);
    if (immediate) {
      ASSERT_TRUE(u.Apply(background(), {}, offer()).has_value());
      EXPECT_TRUE(exitedNow);
    } else {
      ASSERT_TRUE(u.Stage(background(), offer()).has_value());
      ASSERT_TRUE(u.ApplyPending("0.1.1", [](const std::string&) -> Result<bool> { return true; }));
    }
    for (int i = 0; i < 400 && !fs::exists(dir.path() / "ran"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read(dir.path() / "ran"), "new --updated\n");
    EXPECT_EQ(read(with(program, ".old")), oldProgram);
#ifndef _WIN32
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
#endif
    u.Cleanup();
    EXPECT_FALSE(fs::exists(with(program, ".old")));
  }
}

// A staged file that is no longer what the server offered (cut short by a
// crash before the disk had it, or changed since) is never exchanged; nor
// is a staging whose record carries no digest.
TEST_F(UpdaterTest, ApplyPendingRefusesAStagedFileThatIsNotTheOfferedOne) {
  struct Case {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"cut short", [&] { fs::resize_file(with(program, ".pending"), newFile.size() / 2); }},
      {"emptied", [&] { fs::resize_file(with(program, ".pending"), 0); }},
      {"changed", [&] { write(with(program, ".pending"), "another program"); }},
      {"record without digest", [&] { write(with(program, ".pending.ver"), "0.2.0"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(program, "old program");
    Updater u(sys());
    ASSERT_TRUE(u.Stage(background(), offer()).has_value());
    c.damage();
    bool asked = false;
    EXPECT_FALSE(u.ApplyPending("0.1.1", [&](const std::string&) -> Result<bool> {
      asked = true;
      return true;
    }));
    EXPECT_EQ(read(program), "old program");
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(u.Staged(), "") << "dropped, so the next offer downloads again";
    EXPECT_THAT(logText(), HasSubstr("staged update 0.2.0: the staged file does not match its digest, dropped"));
  }
}

// What makes the crash table of docs/updates.md hold: each file's content
// is flushed before the rename that names it, each rename replaces its
// target in one step and is followed by a folder flush, and the staging
// record is written only after the program file is on disk.
TEST_F(UpdaterTest, StagingAndExchangeWriteDurablyInOrder) {
  std::mutex traceMu;
  std::vector<std::string> ops;
  auto name = [&](const fs::path& p) { return p.filename().string(); };
  bool oldPendingThereAtSync = false;
  files::setTrace([&](std::string_view op, const fs::path& a, const fs::path& b) {
    std::lock_guard lock(traceMu);
    std::string line(op);
    line += " " + (op == "syncdir" ? std::string(a == dir.path() ? "<dir>" : a.string()) : name(a));
    if (!b.empty()) line += " " + name(b);
    if (op == "sync" && name(a) == "ZeraVelmora.pending.part") {
      oldPendingThereAtSync = read(with(program, ".pending")) == "an older staging";
    }
    ops.push_back(line);
  });
  write(with(program, ".pending"), "an older staging");
  Updater u(sys());
  ASSERT_TRUE(u.Stage(background(), offer()).has_value());
  EXPECT_THAT(ops, ::testing::ElementsAre("sync ZeraVelmora.pending.part",
                                          "rename ZeraVelmora.pending.part ZeraVelmora.pending", "syncdir <dir>",
                                          "sync ZeraVelmora.pending.ver.tmp",
                                          "rename ZeraVelmora.pending.ver.tmp ZeraVelmora.pending.ver",
                                          "syncdir <dir>"));
  EXPECT_TRUE(oldPendingThereAtSync) << "the old file is replaced by the rename, not removed before it";

  ops.clear();
  System s = sys();
  s.renameOnce = [](const fs::path& from, const fs::path& to) { return files::replace(from, to); };
  std::vector<std::string> atStart;
  s.startNew = [&](const fs::path&) -> Status {
    std::lock_guard lock(traceMu);
    atStart = ops;
    return {};
  };
  Updater exchange(s);
  ASSERT_TRUE(exchange.ApplyPending("0.1.1", [](const std::string&) -> Result<bool> { return true; }));
  files::setTrace({});
  EXPECT_THAT(atStart, ::testing::ElementsAre(kLinks ? "link ZeraVelmora ZeraVelmora.old"
                                                     : "rename ZeraVelmora ZeraVelmora.old",
                                              "rename ZeraVelmora.pending ZeraVelmora", "syncdir <dir>"))
      << "the new program file is on disk under its name before it is started";
}

}  // namespace
}  // namespace vln::updater
