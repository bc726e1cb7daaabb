#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/testutil.h"

namespace vln::platform {
namespace {

namespace fs = std::filesystem;
using testing::childName;
using testing::hex;
using testing::readAll;
using testing::runChild;

std::vector<std::string> linesWithPrefix(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

// Reads one line byte by byte, so nothing after it is consumed.
std::string readLine(Process& p) {
  std::string line;
  char c = 0;
  while (line.empty() || line.back() != '\n') {
    auto n = p.read(&c, 1);
    if (!n || *n == 0) break;
    line += c;
  }
  return line;
}

TEST(Process, CapturesStdoutAndStderrInOrder) {
  auto run = runChild({"both"});
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->status.has_value()) << run->status.error().text();
  EXPECT_EQ(run->output, "out 1\nerr 1\nout 2\nerr 2\n");
}

TEST(Process, ErrorOutputToNullLeavesOnlyStandardOutput) {
  auto p = Process::start(childName(), {"both"}, Process::ErrorOutput::Null);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  auto output = readAll(**p);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(*output, "out 1\nout 2\n");
  // The writes to the null device succeed, so the child ends normally.
  EXPECT_TRUE((*p)->wait().has_value());
}

TEST(Process, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "tab\there",
      " ",
      R"(say "hi")",
      R"(")",
      R"("")",
      R"(C:\Program Files\Zera Velmora\)",
      R"(C:\Program Files\\)",
      R"(back\slash)",
      R"(\\server\share)",
      R"(a\"b)",
      R"(a\\"b c)",
      R"(end\)",
      "",
      "name=\"Ethernet 2\"",
      "Việt Nam ✓ 中文",
      "-config",
  };
  auto run = runChild([&] {
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }());
  ASSERT_TRUE(run.has_value()) << run.error().text();
  ASSERT_TRUE(run->status.has_value()) << run->output;

  std::vector<std::string> want;
  for (const std::string& a : args) want.push_back(hex(a));
  // Both ways a Windows program splits its command line: the shell's
  // CommandLineToArgvW and the C runtime's startup code.
  EXPECT_EQ(linesWithPrefix(run->output, "c "), want) << run->output;
  EXPECT_EQ(linesWithPrefix(run->output, "m "), want) << run->output;
}

TEST(Process, NoArgumentsGivesNone) {
  auto p = Process::start(childName(), {"args"});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  auto out = readAll(**p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "");
  EXPECT_TRUE((*p)->wait().has_value());
}

TEST(Process, NonZeroExitIsAnErrorWithTheCode) {
  for (unsigned code : {1u, 3u, 255u, 1000u}) {
    auto run = runChild({"exit", std::to_string(code)});
    ASSERT_TRUE(run.has_value()) << run.error().text();
    ASSERT_FALSE(run->status.has_value()) << "exit " << code;
    EXPECT_EQ(run->status.error().text(), "exit status " + std::to_string(code));
    const ExitCode* ec = errors::as<ExitCode>(run->status.error());
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->code, static_cast<int>(code));
  }
  auto ok = runChild({"exit", "0"});
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_TRUE(ok->status.has_value()) << ok->status.error().text();
}

TEST(Process, WaitIsRepeatable) {
  auto p = Process::start(childName(), {"exit", "7"});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  for (int i = 0; i < 2; ++i) {
    Status st = (*p)->wait();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "exit status 7");
  }
  auto out = readAll(**p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "");
}

TEST(Process, OutputLargerThanThePipeBuffer) {
  const size_t n = 3 * 1024 * 1024 + 17;
  auto run = runChild({"bulk", std::to_string(n)});
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->status.has_value());
  ASSERT_EQ(run->output.size(), n);
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(run->output[i]) != i % 251) FAIL() << "byte " << i << " differs";
  }
}

TEST(Process, StandardInputIsEmpty) {
  auto run = runChild({"stdin"});
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->status.has_value());
  EXPECT_EQ(run->output, "stdin 0\n");
}

TEST(Process, WrittenInputReachesTheChildLineByLineAndClosingEndsIt) {
  auto p = Process::start(childName(), {"echo"}, Process::ErrorOutput::Pipe, Process::Input::Pipe);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  // Each answer comes before the next line is written: a conversation.
  for (std::string line : {"find C:\\Games\\AOE\\Empiresx.exe", "lines [] \xc3\xbc"}) {
    ASSERT_TRUE((*p)->write(line + "\n").has_value());
    EXPECT_EQ(readLine(**p), "got " + line + "\n");
  }
  (*p)->closeInput();
  (*p)->closeInput();
  auto rest = readAll(**p);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, "end\n");
  EXPECT_TRUE((*p)->wait().has_value());
  auto again = (*p)->write("late\n");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "write input: not a pipe, or closed");
}

TEST(Process, WriteWithoutAnInputPipeFails) {
  auto p = Process::start(childName(), {"stdin"});
  ASSERT_TRUE(p.has_value());
  auto st = (*p)->write("x\n");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "write input: not a pipe, or closed");
  EXPECT_EQ(readLine(**p), "stdin 0\n");
}

TEST(Process, WriteToAnEndedChildFails) {
  auto p = Process::start(childName(), {"exit", "0"}, Process::ErrorOutput::Pipe, Process::Input::Pipe);
  ASSERT_TRUE(p.has_value());
  // The end of its output: the child and its handles are gone.
  auto output = readAll(**p);
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE((*p)->wait().has_value());
  auto st = (*p)->write("anyone there?\n");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "write input: broken pipe");
}

TEST(Process, KillEndsAWriteBlockedOnAFullPipe) {
  auto p = Process::start(childName(), {"sleep"}, Process::ErrorOutput::Pipe, Process::Input::Pipe);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(readLine(**p), "sleeping\n");
  Status written;
  // Far more than a pipe holds, to a child that never reads.
  std::thread writer([&] { written = (*p)->write(std::string(4 << 20, 'x')); });
  (*p)->kill();
  writer.join();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "write input: broken pipe");
  EXPECT_FALSE((*p)->wait().has_value());
}

TEST(Process, ChildSeesOurEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"VLN_TEST_VALUE", L"giá trị ✓"));
  auto run = runChild({"env", "VLN_TEST_VALUE"});
  SetEnvironmentVariableW(L"VLN_TEST_VALUE", nullptr);
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_EQ(run->output, "giá trị ✓\n");
}

TEST(Process, PidNamesTheChild) {
  auto p = Process::start(childName(), {"sleep"});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(readLine(**p), "sleeping\n");
  EXPECT_GT((*p)->pid(), 0);
  EXPECT_NE((*p)->pid(), static_cast<long>(GetCurrentProcessId()));
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>((*p)->pid()));
  ASSERT_NE(h, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  CloseHandle(h);
  (*p)->kill();
  EXPECT_FALSE((*p)->wait().has_value());
}

// kill() from another thread while this thread is blocked in read() and a
// third one in wait(): both return, the child ended by the kill.
TEST(Process, KillFromAnotherThreadEndsReadAndWait) {
  auto started = Process::start(childName(), {"sleep"});
  ASSERT_TRUE(started.has_value()) << started.error().text();
  Process& p = **started;
  ASSERT_EQ(readLine(p), "sleeping\n");

  Status waited;
  std::thread waiter([&] { waited = p.wait(); });

  std::mutex mu;
  std::condition_variable cv;
  bool reading = false;
  std::thread killer([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return reading; });
    lock.unlock();
    // Give the reader time to block in ReadFile; the kill must also work if
    // it has not yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.kill();
  });

  {
    std::lock_guard<std::mutex> lock(mu);
    reading = true;
  }
  cv.notify_one();
  auto rest = readAll(p);
  killer.join();
  waiter.join();

  ASSERT_TRUE(rest.has_value()) << rest.error().text();
  EXPECT_EQ(*rest, "");
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().text(), "exit status 1");
}

// A helper started by the child holds the same pipe; kill() must end it
// too, or read() would wait for it.
TEST(Process, KillEndsTheChildsChildren) {
  auto started = Process::start(childName(), {"spawn-sleeper", childName()});
  ASSERT_TRUE(started.has_value()) << started.error().text();
  Process& p = **started;

  const std::string line = readLine(p);
  ASSERT_EQ(line.rfind("grandchild ", 0), 0u) << line;
  const DWORD grandchild = static_cast<DWORD>(std::stoul(line.substr(11)));
  HANDLE g = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild);
  ASSERT_NE(g, nullptr) << "grandchild not running";
  EXPECT_EQ(readLine(p), "sleeping\n");  // the grandchild's line

  p.kill();
  // Bounded so that a broken kill fails the test instead of hanging it;
  // the grandchild is then ended here so the read below can finish.
  const DWORD ended = WaitForSingleObject(g, 10'000);
  EXPECT_EQ(ended, WAIT_OBJECT_0) << "kill() left the grandchild running";
  if (ended != WAIT_OBJECT_0) TerminateProcess(g, 1);
  CloseHandle(g);

  auto rest = readAll(p);
  ASSERT_TRUE(rest.has_value()) << rest.error().text();
  EXPECT_EQ(*rest, "");
  EXPECT_FALSE(p.wait().has_value());
}

TEST(Process, DroppingTheRunnerEndsTheChild) {
  DWORD pid = 0;
  {
    auto p = Process::start(childName(), {"sleep"});
    ASSERT_TRUE(p.has_value()) << p.error().text();
    ASSERT_EQ(readLine(**p), "sleeping\n");
    pid = static_cast<DWORD>((*p)->pid());
  }
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h != nullptr) {  // already gone and reaped is fine too
    EXPECT_EQ(WaitForSingleObject(h, 10'000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
}

TEST(Process, KillAfterExitIsHarmless) {
  auto p = Process::start(childName(), {"exit", "0"});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_TRUE((*p)->wait().has_value());
  (*p)->kill();
  EXPECT_TRUE((*p)->wait().has_value());
}

TEST(Process, MissingProgramFailsToStart) {
  auto bare = Process::start("vln-no-such-program-4d1e", {"x"});
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().text(), "exec: \"vln-no-such-program-4d1e\": executable file not found in PATH");

  auto withFolder = Process::start(R"(C:\vln-no-such-folder\tool.exe)", {});
  ASSERT_FALSE(withFolder.has_value());
  EXPECT_EQ(withFolder.error().text().rfind(R"(exec: "C:\vln-no-such-folder\tool.exe": )", 0), 0u)
      << withFolder.error().text();
  EXPECT_NE(withFolder.error().text().find("(error "), std::string::npos) << withFolder.error().text();
}

TEST(Process, BareNameIsLookedUpOnPath) {
  // cmd.exe lives in the system folder, which PATH names.
  auto cmd = Process::start("cmd", {"/c", "echo", "hello"});
  ASSERT_TRUE(cmd.has_value()) << cmd.error().text();
  auto out = readAll(**cmd);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "hello\r\n");
  EXPECT_TRUE((*cmd)->wait().has_value());

  // Our child under a new name in a folder of its own: unknown until the
  // folder is on PATH.
  const fs::path dir = fs::temp_directory_path() / fs::path(win::widen(testing::uniqueName("path")).value());
  fs::create_directories(dir);
  fs::copy_file(testing::childExe(), dir / L"vln-path-child.exe");
  const std::wstring oldPath = win::environmentValue(L"PATH");

  auto before = Process::start("vln-path-child", {"exit", "0"});
  EXPECT_FALSE(before.has_value());

  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (dir.native() + L";" + oldPath).c_str()));
  auto after = Process::start("vln-path-child", {"both"});
  SetEnvironmentVariableW(L"PATH", oldPath.c_str());
  ASSERT_TRUE(after.has_value()) << after.error().text();
  auto both = readAll(**after);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(*both, "out 1\nerr 1\nout 2\nerr 2\n");
  EXPECT_TRUE((*after)->wait().has_value());

  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(Process, NulInAnArgumentIsRefused) {
  auto p = Process::start(childName(), {"args", std::string("a\0b", 3)});
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().text().find("NUL"), std::string::npos) << p.error().text();
}

// Starts from several threads at once while other children are being
// started: each reader must see the end of its own child's output, which
// never comes when a long-running child inherited another start's pipe end.
TEST(Process, ConcurrentStartsKeepTheirPipesApart) {
  constexpr int kThreads = 3;
  constexpr int kRuns = 4;
  std::atomic<int> ok{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        auto run = runChild({"args", "thread " + std::to_string(t), std::to_string(i)});
        if (run && run->status && linesWithPrefix(run->output, "c ").size() == 2) ++ok;
      }
      ++finished;
    });
  }
  std::vector<std::unique_ptr<Process>> sleepers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (finished.load() < kThreads && std::chrono::steady_clock::now() < deadline) {
    if (sleepers.size() < 8) {
      auto s = Process::start(childName(), {"sleep"});
      ASSERT_TRUE(s.has_value()) << s.error().text();
      sleepers.push_back(std::move(*s));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Readers still blocked here wait for a sleeper that holds their pipe.
  const bool allFinished = finished.load() == kThreads;
  for (auto& s : sleepers) s->kill();
  for (auto& th : threads) th.join();
  EXPECT_TRUE(allFinished) << "a reader only saw its end after the sleepers were killed";
  EXPECT_EQ(ok.load(), kThreads * kRuns);
}

}  // namespace
}  // namespace vln::platform

namespace vln::platform {
namespace {

// Waits (bounded) for a file that another process writes.
bool appears(const std::filesystem::path& p) {
  for (int i = 0; i < 400 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return std::filesystem::exists(p);
}

TEST(StartDetached, RunsInTheGivenFolderWithItsArguments) {
  auto dir = std::filesystem::temp_directory_path() / L"vln-detached-ü";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto st = startDetached(testing::childExe(), {"touch", "started.txt", "--updated", "a b"}, dir);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  ASSERT_TRUE(appears(dir / L"started.txt"));
  std::ifstream in(dir / L"started.txt");
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "--updated\na b\n");
  in.close();
  std::filesystem::remove_all(dir);
}

TEST(StartDetached, MissingProgramIsAnError) {
  auto st = startDetached(L"C:\\vln-no-such-folder\\client.exe", {"--updated"}, std::filesystem::temp_directory_path());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text().rfind("start C:\\vln-no-such-folder\\client.exe: ", 0), 0u) << st.error().text();
}

}  // namespace
}  // namespace vln::platform
