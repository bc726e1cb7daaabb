// Linux: child processes through posix_spawn. The child leads a process
// group of its own so kill() also ends what it started; stdout and stderr
// share one pipe so the output keeps the order in which it was written.
// Standard input is /dev/null, or a pipe of ours for a child we talk to.
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/platform.h"

extern char** environ;

namespace vln::platform {

namespace {

std::string signalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGPIPE: return "broken pipe";
    default: return std::string(strsignal(sig));
  }
}

// Writes all of data to fd. A write to a pipe whose reader is gone raises
// SIGPIPE, which would end this whole process: the signal is blocked on
// this thread for the write and a SIGPIPE it caused is taken back off the
// thread's pending set, so the failure is only the EPIPE error.
Status writeAll(int fd, std::string_view data) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  sigset_t pending;
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  int err = 0;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w >= 0) {
      off += static_cast<size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    err = errno;
    break;
  }
  if (err == EPIPE && !wasPending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err == EPIPE) return fail("write input: broken pipe");
  if (err != 0) return fail(std::string("write input: ") + std::strerror(err));
  return {};
}

class PosixProcess : public Process {
 public:
  PosixProcess(pid_t pid, int fd, int in) : pid_(pid), fd_(fd), in_(in) {}

  ~PosixProcess() override {
    bool reap;
    {
      std::lock_guard lock(mu_);
      reap = !reaped_;
      if (reap) ::killpg(pid_, SIGKILL);
    }
    if (reap) {
      int st;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
    ::close(fd_);
    closeInput();
  }

  Status write(std::string_view data) override {
    if (in_ < 0) return fail("write input: not a pipe, or closed");
    return writeAll(in_, data);
  }

  void closeInput() override {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno == EINTR) continue;
      return fail(std::string("read output: ") + std::strerror(errno));
    }
  }

  Status wait() override {
    // Wait without reaping first, so kill() never signals a recycled pid.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
      if (errno != EINTR) return fail(std::string("wait: ") + std::strerror(errno));
    }
    int st = 0;
    {
      std::lock_guard lock(mu_);
      if (!reaped_) {
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = st;
      }
      st = status_;
    }
    if (WIFEXITED(st)) {
      int code = WEXITSTATUS(st);
      if (code == 0) return {};
      return fail(Error::with_detail("exit status " + std::to_string(code), ExitCode{code}));
    }
    if (WIFSIGNALED(st)) return fail(Error::with_detail("signal: " + signalName(WTERMSIG(st)), ExitCode{-1}));
    return fail(Error::with_detail("unknown wait status " + std::to_string(st), ExitCode{-1}));
  }

  void kill() override {
    std::lock_guard lock(mu_);
    // After the leader was reaped its group may still hold children that
    // keep the pipe open; the group id stays theirs while any is alive.
    ::killpg(pid_, SIGKILL);
  }

  void terminate() override {
    std::lock_guard lock(mu_);
    if (!reaped_) ::killpg(pid_, SIGTERM);
  }

  long pid() const override { return pid_; }

 private:
  pid_t pid_;
  int fd_;
  int in_;  // our end of the child's standard input; -1 when none
  std::mutex mu_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const std::string& name, const std::vector<std::string>& args) {
  return start(name, args, ErrorOutput::Pipe);
}

Result<std::unique_ptr<Process>> Process::start(const std::string& name, const std::vector<std::string>& args,
                                                ErrorOutput errors) {
  return start(name, args, errors, Input::Null);
}

Result<std::unique_ptr<Process>> Process::start(const std::string& name, const std::vector<std::string>& args,
                                                ErrorOutput errors, Input input) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  // Both ends close on exec: the child gets its end as fd 0 through dup2,
  // and no other child started meanwhile holds either (a copy of our end
  // elsewhere would keep the child from ever reading the end).
  int in[2] = {-1, -1};
  if (input == Input::Pipe && ::pipe2(in, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(std::string("pipe: ") + std::strerror(e));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input == Input::Pipe) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (errors == ErrorOutput::Null) {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  // The child starts with default signal handling and nothing blocked,
  // whatever this process changed for its own threads.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, name.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (in[0] >= 0) ::close(in[0]);
  if (rc != 0) {
    ::close(fds[0]);
    if (in[1] >= 0) ::close(in[1]);
    if (rc == ENOENT && name.find('/') == std::string::npos) {
      return fail("exec: \"" + name + "\": executable file not found in $PATH");
    }
    return fail("exec: \"" + name + "\": " + std::strerror(rc));
  }
  return std::unique_ptr<Process>(new PosixProcess(pid, fds[0], in[1]));
}

}  // namespace vln::platform

namespace vln::platform {

// The program is started by a short-lived intermediate child that leaves
// it to init, so this process never has to reap it and it is in no process
// group of ours. A pipe that closes on exec carries exec's error back.
Status startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& dir) {
  // Everything the children need is prepared before fork: after fork only
  // async-signal-safe calls are allowed in a threaded process.
  std::string prog = program.string();
  std::string wd = dir.string();
  std::vector<char*> argv;
  argv.push_back(prog.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  pid_t mid = ::fork();
  if (mid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail("start " + prog + ": fork: " + std::strerror(e));
  }
  if (mid == 0) {
    ::close(fds[0]);
    ::setsid();
    pid_t leaf = ::fork();
    if (leaf < 0) {
      int e = errno;
      (void)!::write(fds[1], &e, sizeof(e));
      ::_exit(1);
    }
    if (leaf > 0) ::_exit(0);
    int e = 0;
    if (::chdir(wd.c_str()) != 0) {
      e = errno;
    } else {
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execv(prog.c_str(), argv.data());
      e = errno;
    }
    (void)!::write(fds[1], &e, sizeof(e));
    ::_exit(127);
  }
  ::close(fds[1]);
  int st = 0;
  while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  int childErr = 0;
  ssize_t n;
  while ((n = ::read(fds[0], &childErr, sizeof(childErr))) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof(childErr)) && childErr != 0) {
    return fail("start " + prog + ": " + std::strerror(childErr));
  }
  return {};
}

}  // namespace vln::platform

namespace vln::platform {

namespace {

// Converts in through iconv from one character set to another. A sequence
// the target lacks (or the source does not hold) becomes `replacement`,
// and `skip` says how many input bytes that sequence takes.
std::optional<std::string> iconvAll(const char* to, const char* from, std::string_view in, std::string_view replacement,
                                    size_t (*skip)(std::string_view rest)) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  // A null input flushes what a stateful converter holds back (CP1258's
  // decoder keeps a letter until it knows no tone mark follows).
  auto flush = [&] {
    char* dst = buf;
    size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
  };
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut off at the end).
    flush();
    out.append(replacement);
    const size_t n = std::min(left, std::max<size_t>(1, skip(std::string_view(src, left))));
    src += n;
    left -= n;
  }
  flush();
  iconv_close(cd);
  return out;
}

std::string iconvName(unsigned codePage) { return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage); }

size_t oneByte(std::string_view) { return 1; }

// The length of the UTF-8 sequence that rest starts with.
size_t utf8Length(std::string_view rest) {
  const auto b = static_cast<unsigned char>(rest[0]);
  return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

}  // namespace

unsigned consoleCodePage() { return 0; }

std::optional<std::string> fromCodePage(std::string_view bytes, unsigned codePage) {
  return iconvAll("UTF-8", iconvName(codePage).c_str(), bytes, "\xEF\xBF\xBD", oneByte);
}

std::optional<std::string> toCodePage(std::string_view utf8, unsigned codePage) {
  return iconvAll(iconvName(codePage).c_str(), "UTF-8", utf8, "?", utf8Length);
}

}  // namespace vln::platform
