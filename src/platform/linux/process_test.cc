#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "testing/tempdir.h"

namespace vln::platform {
namespace {

std::string readAll(Process& p) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = p.read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(Process, OneBufferForBothStreamsInWriteOrder) {
  auto p = Process::start("sh", {"-c", "echo one; echo two >&2; echo three; echo four >&2"});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(readAll(**p), "one\ntwo\nthree\nfour\n");
  EXPECT_TRUE((*p)->wait().has_value());
}

TEST(Process, ErrorOutputToNullLeavesOnlyStandardOutput) {
  // A write to a closed standard error would fail and end the script with 3.
  auto p = Process::start("sh", {"-c", "echo one; echo two >&2 || exit 3; echo three"}, Process::ErrorOutput::Null);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(readAll(**p), "one\nthree\n");
  EXPECT_TRUE((*p)->wait().has_value());
}

TEST(Process, ArgumentsArriveUnchanged) {
  std::vector<std::string> args = {"-c", "printf '%s|' \"$@\"", "sh", "a b", "", "q\"uo'te", "back\\slash", "ü"};
  auto p = Process::start("sh", args);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(readAll(**p), "a b||q\"uo'te|back\\slash|ü|");
}

TEST(Process, NonZeroExitCarriesCode) {
  auto p = Process::start("sh", {"-c", "echo failing; exit 3"});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(readAll(**p), "failing\n");
  auto st = (*p)->wait();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "exit status 3");
  ASSERT_NE(errors::as<ExitCode>(st.error()), nullptr);
  EXPECT_EQ(errors::as<ExitCode>(st.error())->code, 3);
}

TEST(Process, StandardInputReadsNothing) {
  auto p = Process::start("cat", {});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(readAll(**p), "");
  EXPECT_TRUE((*p)->wait().has_value());
}

// Reads one line (up to its line feed) without consuming more.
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

TEST(Process, WrittenInputReachesTheChildLineByLineAndClosingEndsIt) {
  auto p = Process::start("sh", {"-c", "while read -r l; do echo \"got $l\"; done; echo end"},
                          Process::ErrorOutput::Pipe, Process::Input::Pipe);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  // Each answer comes before the next line is written: a conversation.
  for (std::string line : {"find C:\\Games\\AOE\\Empiresx.exe", "lines [] ü"}) {
    ASSERT_TRUE((*p)->write(line + "\n").has_value());
    EXPECT_EQ(readLine(**p), "got " + line + "\n");
  }
  (*p)->closeInput();
  (*p)->closeInput();
  EXPECT_EQ(readAll(**p), "end\n");
  EXPECT_TRUE((*p)->wait().has_value());
  auto again = (*p)->write("late\n");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "write input: not a pipe, or closed");
}

TEST(Process, WriteWithoutAnInputPipeFails) {
  auto p = Process::start("cat", {});
  ASSERT_TRUE(p.has_value());
  auto st = (*p)->write("x\n");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "write input: not a pipe, or closed");
  EXPECT_EQ(readAll(**p), "");
}

// A child that is gone no longer reads: the write fails with an error and
// this process does not get the SIGPIPE that would end it.
TEST(Process, WriteToAnEndedChildFailsWithoutASignal) {
  auto p = Process::start("true", {}, Process::ErrorOutput::Pipe, Process::Input::Pipe);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(readAll(**p), "");
  EXPECT_TRUE((*p)->wait().has_value());
  auto st = (*p)->write("anyone there?\n");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "write input: broken pipe");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Process, KillEndsAWriteBlockedOnAFullPipe) {
  auto p = Process::start("sh", {"-c", "echo started; exec sleep 300"}, Process::ErrorOutput::Pipe,
                          Process::Input::Pipe);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(readLine(**p), "started\n");
  Status written;
  // Far more than a pipe holds, to a child that never reads.
  std::thread writer([&] { written = (*p)->write(std::string(4 << 20, 'x')); });
  (*p)->kill();
  writer.join();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "write input: broken pipe");
  EXPECT_FALSE((*p)->wait().has_value());
}

TEST(Process, KillEndsChildAndGrandchildrenWhileReading) {
  vln::testing::TempDir dir;
  auto pidFile = dir.path() / "grandchild.pid";
  // The grandchild holds the pipe open too: reading ends only when both die.
  auto p = Process::start("sh", {"-c", "sleep 300 & echo $! > " + pidFile.string() + "; echo started; wait"});
  ASSERT_TRUE(p.has_value());
  char buf[64];
  auto n = (*p)->read(buf, sizeof buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "started\n");
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (*p)->kill();
  });
  std::string rest = readAll(**p);
  killer.join();
  EXPECT_EQ(rest, "");
  auto st = (*p)->wait();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "signal: killed");
  pid_t grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Gone (or a zombie about to be reaped by init) within a moment.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, comm, state;
    gone = !(stat >> pid >> comm >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(Process, MissingProgramFailsToStart) {
  auto p = Process::start("vln-no-such-tool", {"x"});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text(), "exec: \"vln-no-such-tool\": executable file not found in $PATH");
  auto q = Process::start("/nonexistent/tool", {});
  ASSERT_FALSE(q.has_value());
  EXPECT_NE(q.error().text().find("/nonexistent/tool"), std::string::npos);
}

TEST(Process, DestroyingARunningChildKillsIt) {
  long pid;
  {
    auto p = Process::start("sleep", {"300"});
    ASSERT_TRUE(p.has_value());
    pid = (*p)->pid();
  }
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

}  // namespace
}  // namespace vln::platform

namespace vln::platform {
namespace {

bool appears(const std::filesystem::path& p) {
  for (int i = 0; i < 400 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(p);
}

TEST(StartDetached, RunsInTheFolderWithItsArgumentsOutsideOurGroup) {
  vln::testing::TempDir dir;
  auto script = dir.path() / "client";
  {
    std::ofstream(script) << "#!/bin/sh\nps -o pgid= -p $$ >pgid.tmp\nprintf '%s\\n' \"$@\" >>pgid.tmp\n"
                             "mv pgid.tmp started.txt\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto st = startDetached(script, {"--updated", "a b"}, dir.path());
  ASSERT_TRUE(st.has_value()) << st.error().text();
  ASSERT_TRUE(appears(dir.path() / "started.txt"));
  std::ifstream in(dir.path() / "started.txt");
  long pgid = 0;
  in >> pgid;
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "\n--updated\na b\n");
  EXPECT_NE(pgid, static_cast<long>(::getpgrp()));
}

TEST(StartDetached, ProgramThatCannotRunIsAnError) {
  vln::testing::TempDir dir;
  auto st = startDetached(dir.path() / "missing", {"--updated"}, dir.path());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "start " + (dir.path() / "missing").string() + ": No such file or directory");

  auto notExec = dir.path() / "plain";
  std::ofstream(notExec) << "data";
  st = startDetached(notExec, {}, dir.path());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "start " + notExec.string() + ": Permission denied");

  st = startDetached("/bin/true", {}, dir.path() / "no-such-folder");
  ASSERT_FALSE(st.has_value());
}

}  // namespace
}  // namespace vln::platform
