// Windows: a console control handler. The system runs it in a thread of
// its own; it only signals the waiting thread, which shuts the program
// down. For a console close, logoff or shutdown the system ends the
// process as soon as the handler returns, so the handler waits there
// until the program has ended by itself (returning from main ends every
// thread, this one too).
#include <windows.h>

#include "platform/platform.h"

namespace vln::platform {

namespace {

HANDLE stopEvent() {
  // Manual reset: once asked, every later wait returns at once. Never
  // closed; it lives as long as the process.
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stopEvent());
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stopEvent());
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void catchStopRequests() {
  (void)stopEvent();
  // A program started in a new process group inherits "ignore Ctrl+C";
  // this takes Ctrl+C back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void waitForStopRequest() { WaitForSingleObject(stopEvent(), INFINITE); }

}  // namespace vln::platform
