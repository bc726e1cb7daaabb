// Replacing the client's own program file with a newer build. Two ways in:
// Apply downloads the new file beside the running program, exchanges the two
// files, starts the new program and ends this process; Stage downloads it in
// the background to "<program>.pending" (version in ".pending.ver"), and
// ApplyPending exchanges it at the next start, before any window exists.
//
// The running program file is never deleted or overwritten: it is renamed
// aside to "<program>.old" (Windows allows renaming a running executable,
// not replacing it) and removed by Cleanup at a later start. What a crash
// at each step leaves behind, and what the next start does with it, is
// written down in docs/updates.md.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "protocol/records.h"
#include "update/download.h"

namespace vln::updater {

namespace fs = std::filesystem;

// What the updater asks of the process and the file system. The defaults
// are the real ones; tests put a program file in a temporary folder, make
// renames fail at chosen steps and keep the test process alive.
struct System {
  // The running program as the system reports it (Cleanup) and with every
  // symbolic link resolved (everything else).
  std::function<Result<fs::path>()> reportedPath;
  std::function<Result<fs::path>()> resolvedPath;
  // One rename attempt.
  std::function<std::error_code(const fs::path& from, const fs::path& to)> renameOnce;
  // Gives the file `from` the second name `to`; unset where the exchange
  // must move the running program aside instead (Windows keeps a running
  // program's name from being replaced).
  std::function<std::error_code(const fs::path& from, const fs::path& to)> linkOnce;
  // Copies src over dst (the last way to put the old program back).
  std::function<Status(const fs::path& src, const fs::path& dst)> copyFile;
  // Starts the program with the marker argument "--updated" in its folder,
  // without waiting for it.
  std::function<Status(const fs::path& program)> startNew;
  // Ends the process at once with status 0, without orderly shutdown.
  std::function<void()> exitNow;
  Clock* clock = nullptr;
  Duration retryPause = std::chrono::milliseconds(250);
  const http::Client* http = nullptr;

  static System real();
};

// copyFile of the real system: dst created or truncated (0666 before the
// umask), a dst that could not be completed is removed.
Status copyFile(const fs::path& src, const fs::path& dst);

class Updater {
 public:
  explicit Updater(System sys = System::real());

  // Makes sure the offered version is staged beside the program; downloads
  // only when it is not already there with the offered digest.
  Status Stage(const Context& ctx, const protocol::UpdateInfo& info);
  // The staged version, or "" when nothing is staged or anything fails.
  std::string Staged() const;
  // Removes the staged files; errors are ignored.
  void DropStaged() const;
  // The answer of the server to "is this version still offered?".
  using StillOffered = std::function<Result<bool>(const std::string& version)>;
  // At start, first process only: true when the staged update is now the
  // program file and the new program was started (the caller must end the
  // process at once); false in every other case.
  bool ApplyPending(const std::string& current, const StillOffered& stillOffered);
  // The immediate update. On success the process ends (System::exitNow) and
  // this returns only when that hook returns (tests). Otherwise an error
  // text for the user.
  Status Apply(const Context& ctx, const Progress& progress, const protocol::UpdateInfo& info);
  // Removes what earlier updates left: ".old", ".new", ".new.part" and
  // ".pending.part" beside the program as the system reports it.
  void Cleanup() const;

  // Exposed for the tests of the exchange.
  Result<fs::path> exePath() const;
  Status swap(const fs::path& program, const fs::path& replacement);
  // Up to 20 attempts with a pause after each failed one; the last error.
  Status rename(const fs::path& from, const fs::path& to);

 private:
  System sys_;
  std::mutex mu_;  // serialises Stage, the exchange of ApplyPending and Apply
};

// The offer names a file to download: a URL and a 64-character digest (its
// content is compared after the download).
bool downloadable(const protocol::UpdateInfo& info);

}  // namespace vln::updater
