// Thread names for the system's tools: which of the program's threads wake
// and spend time shows by name in top -H, gdb, perf and
// /proc/PID/task/*/comm (bench/footprint.sh prints them).
#pragma once

namespace vln::platform {

// Names the calling thread: on Linux at most 15 bytes show (the rest is
// cut); on Windows the name is the thread's description, shown by
// debuggers. Names are ASCII. Nothing happens where the system cannot name
// threads.
void nameThread(const char* name);

}  // namespace vln::platform
