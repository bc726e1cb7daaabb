// Operating-system facilities the core needs, one implementation per OS
// (linux/, windows/). Nothing outside src/platform includes OS headers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace vln::platform {

// The user's configuration folder under which the settings folder lives:
// the roaming application data folder on Windows, $XDG_CONFIG_HOME (else
// ~/.config) on Linux. Empty when the system cannot name one.
std::filesystem::path userConfigDir();

// Protects a secret so that only the current user (on this machine) can
// read it back. Input and output are raw bytes.
Result<std::string> protectData(std::string_view plain);
Result<std::string> unprotectData(std::string_view blob);

// n bytes from the system's cryptographic random source (getrandom on
// Linux, BCryptGenRandom on Windows).
Result<std::string> randomBytes(size_t n);

// The files lock: true in the first process of this user. The first process
// keeps the lock until it ends; later calls in the same process give the
// same answer. `name` is the lock's name ("LangVelmora-files-7f3c" for the
// client).
bool firstInstance(const std::string& name);

// True when the process may change system network settings (administrator
// token on Windows; root or CAP_NET_ADMIN on Linux).
bool isElevated();

// Path of the running program as the system reports it.
Result<std::filesystem::path> programPath();

// Creates (or truncates) a file for writing with the given permission bits
// (honoured where the system has them). The caller closes the FILE*.
Result<std::FILE*> createFile(const std::filesystem::path& path, std::filesystem::perms perms);

// Makes what was written through f durable: the C library's buffer goes to
// the system and the system's to the disk (fsync; FlushFileBuffers on
// Windows). The file stays open.
Status syncFile(std::FILE* f);

// Makes the names in a folder durable after a rename or a new file in it
// (fsync of the folder on Linux). Windows has no such call for folders: its
// renames are written through instead (replaceFile), so this does nothing
// there.
Status syncDir(const std::filesystem::path& dir);

// Puts `from` in the place of `to` in one step, replacing an existing `to`
// (rename(2); MoveFileExW with replace-existing and write-through on
// Windows). A reader sees the old or the new file, never neither.
std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Each step that makes a file durable or puts it in place ("sync" path,
// "syncdir" folder, "rename" from and to), reported as it happens in the
// thread that does it; for tests that stop a program between two of them
// (files::setTrace). Code that makes files durable by other means than
// base/files reports its steps with traceFileOp.
using FileTrace = std::function<void(std::string_view op, const std::filesystem::path& a, const std::filesystem::path& b)>;
void setFileTrace(FileTrace trace);
void traceFileOp(std::string_view op, const std::filesystem::path& a, const std::filesystem::path& b = {});

// The permission bits of a file (perms::unknown where the system has none).
std::filesystem::perms fileMode(const std::filesystem::path& path);

// A child process whose standard output and standard error share one pipe,
// started without a window; standard input reads nothing, or comes from a
// pipe of ours when the caller talks to the child.
class Process {
 public:
  virtual ~Process() = default;

  // Where the child's standard error goes.
  enum class ErrorOutput {
    Pipe,  // into the output pipe, in the order written
    Null,  // to the null device: only standard output is read
  };

  // Where the child's standard input comes from.
  enum class Input {
    Null,  // the null device: the child reads nothing
    Pipe,  // a pipe that write() fills and closeInput() ends
  };

  // Starts `name` (looked up on the search path when it has no folder) with
  // one command-line argument per entry of args.
  static Result<std::unique_ptr<Process>> start(const std::string& name, const std::vector<std::string>& args);
  static Result<std::unique_ptr<Process>> start(const std::string& name, const std::vector<std::string>& args,
                                                ErrorOutput errors);
  static Result<std::unique_ptr<Process>> start(const std::string& name, const std::vector<std::string>& args,
                                                ErrorOutput errors, Input input);

  // Reads what the child (and its children) wrote; 0 at the end of output.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // Writes all of data to the child's standard input (Input::Pipe). Blocks
  // while the pipe is full; kill() from another thread ends that. Fails
  // when the input is no pipe or was closed, or the child (and all it
  // started) no longer holds it ("write input: broken pipe"); never raises
  // a signal. One writer at a time: write and closeInput belong to the
  // owner's thread.
  virtual Status write(std::string_view data) = 0;
  // Closes our end of the child's standard input: the child reads its end.
  // Nothing when already closed or never piped.
  virtual void closeInput() = 0;
  // Waits for the child to end; the exit status on success. A child that
  // ended with a non-zero code or a signal gives an error such as
  // "exit status 1" or "signal: killed".
  virtual Status wait() = 0;
  // Kills the child and every process it started. Safe from any thread,
  // while another thread reads or waits.
  virtual void kill() = 0;
  // Asks the child to end (SIGTERM to its group on Linux; on Windows there
  // is no polite request, so it is kill()).
  virtual void terminate() { kill(); }
  virtual long pid() const = 0;
};

// The code page a console program started by Process::start writes its
// output in: a Windows console tool (netsh, DISM) converts its text to its
// console's code page before writing it to a pipe, and each one gets a new
// console of its own (no window), which starts in the system's OEM code page
// (1258 on a Vietnamese system, 437 on an American one). 0 on Linux, whose
// tools write UTF-8.
unsigned consoleCodePage();

// Text in a Windows code page (65001 is UTF-8) as UTF-8, and UTF-8 text in
// a code page, converted with the system's own tables: Windows' on Windows
// (a character the code page lacks becomes its best-fit replacement or
// "?", as the tools' own output does), iconv's on Linux (there "?").
// Nothing when the system does not know the code page, or the UTF-8 text
// is not valid.
std::optional<std::string> fromCodePage(std::string_view bytes, unsigned codePage);
std::optional<std::string> toCodePage(std::string_view utf8, unsigned codePage);

// Starts a program that outlives this process: no pipes, no job, not
// waited for, with dir as its working folder. Used to start the new program
// after an update, just before this process ends. The error is that of
// starting it (program missing, not executable).
Status startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& dir);

// The executable names of the running processes, in the system's order
// (Toolhelp snapshot on Windows; on Linux each process's name, and for a
// Wine process the Windows program it runs, e.g. "Cheat Engine.exe").
// Empty when the system cannot list them.
std::vector<std::string> processNames();

// True when the program file carries the cap_net_admin file capability in
// its permitted and effective sets (Linux; false elsewhere).
bool hasNetAdminCapability(const std::filesystem::path& program);

// Which name of a network adapter to compare.
enum class AdapterName {
  Description,   // Windows' adapter description; the interface name on Linux
  FriendlyName,  // the name shown in the network settings; the interface name on Linux
};

// The IPv4 interface index of the first adapter whose chosen name equals
// name ignoring letter case; nothing when none does; the system's error
// when it cannot list them.
Result<std::optional<unsigned>> adapterIndex(const std::string& name, AdapterName which);

// The certificates the system trusts as roots for TLS, as PEM, for the TLS
// code that verifies with OpenSSL rather than with the system: the "ROOT"
// store on Windows (OpenSSL's own compiled-in folder there would be the
// build machine's). Empty on Linux, where OpenSSL reads the system's
// certificate folder itself.
std::string systemRootCertificatesPem();

// Requests from outside to end a console program (the test bridge):
// SIGINT and SIGTERM on Linux; Ctrl+C, Ctrl+Break and the closing of its
// console, logoff or shutdown on Windows (Wine turns SIGINT into Ctrl+C).
// catchStopRequests runs first in main, before any thread starts: on Linux
// threads inherit the blocked signals, so only waitForStopRequest takes
// them. waitForStopRequest blocks until one arrives; on Windows the
// process must end (return from main) soon after a console close, logoff
// or shutdown, which the system otherwise ends itself after a few seconds.
void catchStopRequests();
void waitForStopRequest();

// The exit code carried by a Process::wait() error (detail of that error).
struct ExitCode {
  int code = 0;
};

}  // namespace vln::platform
