// What the helper needs of the operating system besides DirectPlay: time,
// sleeping, and the game's process (found by name and creation time, then
// waited for). Windows implements it with a Toolhelp snapshot and process
// handles; the tests with a fake whose clock moves only when slept on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vln::helper {

using Millis = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

struct ProcessEntry {
  uint32_t pid = 0;
  std::string exeName;  // UTF-8, as the snapshot names the program file
};

// A process opened for waiting. Destroying it closes the handle.
class WatchedProcess {
 public:
  virtual ~WatchedProcess() = default;
  // Waits up to d; true once the process has ended (or can no longer be
  // waited for, so that the watch cannot spin).
  virtual bool waitEnded(Millis d) = 0;
};

class System {
 public:
  virtual ~System() = default;
  // Deadlines and elapsed times.
  virtual SteadyTime now() = 0;
  // The wall clock that process creation times are compared with.
  virtual WallTime wallNow() = 0;
  virtual void sleep(Millis d) = 0;
  // Every process in snapshot order; empty when no snapshot can be taken.
  virtual std::vector<ProcessEntry> processes() = 0;
  // The creation time of a process; nullopt when it cannot be opened for
  // querying or its times cannot be read.
  virtual std::optional<WallTime> creationTime(uint32_t pid) = 0;
  // The process opened for waiting; null when it cannot be opened.
  virtual std::unique_ptr<WatchedProcess> open(uint32_t pid) = 0;
};

}  // namespace vln::helper
