// The program runner on Windows: a hidden child with one pipe for standard
// output and standard error (and, when asked, one for its standard input), inside a job object so that killing it also
// ends whatever it started (netsh, PowerShell and the overlay engine all
// start helpers of their own).
#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/cmdline.h"
#include "platform/platform.h"
#include "platform/windows/winutil.h"

namespace vln::platform {

namespace {

// CreateProcessW with inheritance passes every inheritable handle of the
// process to the child. Two starts at once would each hand their pipe's
// write end to the other's child too, and a reader would then not see the
// end of output until that unrelated child ended. Inheritable handles exist
// only while this lock is held.
std::mutex& spawnMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

bool hasFolder(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// Looks a bare program name up in the folders of PATH (".exe" added when
// the name has no extension). Only PATH: the current folder is not
// searched, so a file dropped there cannot stand in for a system tool.
std::optional<std::wstring> searchPath(const std::wstring& name) {
  const std::wstring path = win::environmentValue(L"PATH");
  if (path.empty()) return std::nullopt;
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buf.size());
    DWORD n = SearchPathW(path.c_str(), name.c_str(), L".exe", size, buf.data(), nullptr);
    if (n == 0) return std::nullopt;
    // Too small: n is the size needed, terminating NUL included.
    if (n < size) return std::wstring(buf.data(), n);
    buf.resize(n);
  }
}

Error startError(const std::string& name, const std::string& why) { return Error("exec: \"" + name + "\": " + why); }

class WindowsProcess final : public Process {
 public:
  WindowsProcess(Handle process, Handle job, Handle output, Handle input, DWORD pid)
      : process_(std::move(process)),
        job_(std::move(job)),
        output_(std::move(output)),
        input_(std::move(input)),
        pid_(pid) {}

  // Closing the job ends a child still running (KILL_ON_JOB_CLOSE): a
  // runner that is dropped leaves no helpers behind.
  ~WindowsProcess() override = default;

  Result<size_t> read(char* buf, size_t n) override {
    if (n == 0) return size_t{0};
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(output_.get(), buf, want, &got, nullptr)) {
        const DWORD err = GetLastError();
        // Every write end is closed: the child and all it started are done.
        if (err == ERROR_BROKEN_PIPE) return size_t{0};
        return fail("read output: " + win::errorText(err));
      }
      // A zero-length write by the child completes a read with nothing;
      // that is not the end of output, which 0 means to our caller.
      if (got > 0) return static_cast<size_t>(got);
    }
  }

  Status write(std::string_view data) override {
    if (!input_) return fail("write input: not a pipe, or closed");
    size_t off = 0;
    while (off < data.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
      DWORD wrote = 0;
      if (!WriteFile(input_.get(), data.data() + off, chunk, &wrote, nullptr)) {
        const DWORD err = GetLastError();
        // The child and all it started have closed the read end.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA) return fail("write input: broken pipe");
        return fail("write input: " + win::errorText(err));
      }
      off += wrote;
    }
    return {};
  }

  void closeInput() override { input_.reset(); }

  Status wait() override {
    if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) {
      return fail("wait: " + win::errorText(GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return fail("wait: " + win::errorText(GetLastError()));
    if (code != 0) {
      // Windows codes are 32-bit (NTSTATUS values such as 0xC0000005 show
      // up here); the text keeps them unsigned as the system prints them.
      return fail(Error::with_detail("exit status " + std::to_string(code), ExitCode{static_cast<int>(code)}));
    }
    return {};
  }

  void kill() override {
    // Exit code 1, as a killed Windows program conventionally reports.
    // Ending the job also ends the child's own children, whose copies of
    // the pipe would otherwise keep a reader waiting.
    if (job_) TerminateJobObject(job_.get(), 1);
    // Covers a child that could not be put in the job; a no-op otherwise.
    TerminateProcess(process_.get(), 1);
  }

  long pid() const override { return static_cast<long>(pid_); }

 private:
  Handle process_;
  Handle job_;
  Handle output_;
  Handle input_;  // our end of the child's standard input; empty when none
  DWORD pid_;
};

Handle newKillOnCloseJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) job.reset();
  return job;
}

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
  std::optional<std::wstring> wideName = win::widen(name);
  if (name.empty() || !wideName) return fail(startError(name, "invalid program name"));

  std::wstring program;
  if (hasFolder(name)) {
    program = *wideName;
  } else {
    std::optional<std::wstring> found = searchPath(*wideName);
    if (!found) return fail(startError(name, "executable file not found in PATH"));
    program = *found;
  }

  std::optional<std::wstring> line = win::widen(windowsCommandLine(name, args));
  if (!line) return fail(startError(name, "argument is not valid UTF-8 or holds a NUL"));
  // CreateProcessW may write into the command line, so it gets a copy.
  std::vector<wchar_t> commandLine(line->begin(), line->end());
  commandLine.push_back(L'\0');

  // Without a job, kill() still ends the child itself.
  Handle job = newKillOnCloseJob();

  Handle readEnd;
  Handle inputEnd;
  PROCESS_INFORMATION pi{};
  {
    std::lock_guard<std::mutex> lock(spawnMutex());

    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;

    HANDLE rd = nullptr;
    HANDLE wr = nullptr;
    if (!CreatePipe(&rd, &wr, &inherit, 0)) return fail(startError(name, "pipe: " + win::errorText(GetLastError())));
    readEnd = Handle(rd);
    Handle writeEnd(wr);
    // Our end stays in this process: a child holding it would keep the
    // pipe open for itself.
    if (!SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0)) {
      return fail(startError(name, "pipe: " + win::errorText(GetLastError())));
    }
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul) return fail(startError(name, "open NUL: " + win::errorText(GetLastError())));
    // The child's standard input: its end inherited, ours (the write end)
    // kept here, so closing ours is the end of its input.
    Handle childInput;
    if (input == Input::Pipe) {
      HANDLE in = nullptr;
      HANDLE out = nullptr;
      if (!CreatePipe(&in, &out, &inherit, 0)) return fail(startError(name, "pipe: " + win::errorText(GetLastError())));
      childInput = Handle(in);
      inputEnd = Handle(out);
      if (!SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0)) {
        return fail(startError(name, "pipe: " + win::errorText(GetLastError())));
      }
    }

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = childInput ? childInput.get() : nul.get();
    si.hStdOutput = writeEnd.get();
    si.hStdError = errors == ErrorOutput::Null ? nul.get() : writeEnd.get();

    // Suspended until it is in the job: a child that started a helper
    // before joining would leave that helper outside of kill()'s reach.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si,
                        &pi)) {
      return fail(startError(name, win::errorText(GetLastError())));
    }
    // writeEnd, childInput and nul close here: from now on only the child (and what it
    // starts) holds the write end, so read() sees the end when they finish.
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);

  // Fails when this process sits in a job that forbids nesting (older
  // Windows); the child then runs on its own and kill() ends only it.
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();

  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD err = GetLastError();
    TerminateProcess(process.get(), 1);
    return fail(startError(name, "resume: " + win::errorText(err)));
  }

  return std::unique_ptr<Process>(
      std::make_unique<WindowsProcess>(std::move(process), std::move(job), std::move(readEnd), std::move(inputEnd),
                                       pi.dwProcessId));
}

}  // namespace vln::platform

namespace vln::platform {

// The new program after an update: a normal start with its own window, in
// no job of ours (the runner's job would kill it with this process), and
// no handles inherited.
Status startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& dir) {
  const std::string name = win::narrow(program.native());
  std::optional<std::wstring> line = win::widen(windowsCommandLine(name, args));
  if (!line) return fail("start " + name + ": argument is not valid UTF-8 or holds a NUL");
  std::vector<wchar_t> commandLine(line->begin(), line->end());
  commandLine.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  const std::wstring wd = dir.native();
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr, wd.empty() ? nullptr : wd.c_str(),
                      &si, &pi)) {
    return fail("start " + name + ": " + win::errorText(GetLastError()));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace vln::platform

namespace vln::platform {

unsigned consoleCodePage() { return GetOEMCP(); }

std::optional<std::string> fromCodePage(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), n) != n) return std::nullopt;
  return win::narrow(wide);
}

std::optional<std::string> toCodePage(std::string_view utf8, unsigned codePage) {
  std::optional<std::wstring> wide = win::widen(utf8);
  if (!wide) return std::nullopt;
  if (wide->empty()) return std::string();
  // No flags: the conversion console tools make, best-fit replacements
  // included.
  const int size = static_cast<int>(wide->size());
  const int n = WideCharToMultiByte(codePage, 0, wide->data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(codePage, 0, wide->data(), size, out.data(), n, nullptr, nullptr) != n) return std::nullopt;
  return out;
}

}  // namespace vln::platform
