// vln-lobby.exe: the lobby helper program (see commands.h). Built with
// -municode: the arguments arrive as UTF-16 and are handed on as UTF-8.
// "vln-lobby overlay" is the ping box and chat typing for a client outside
// Wine (docs/ingame.md); it needs no DirectPlay.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "helper/commands.h"
#include "helper/dplay/dplay.h"
#include "helper/winsys.h"
#include "ingame/windows/ingame_windows.h"
#include "platform/windows/winutil.h"

namespace {

void writeAll(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  // The client reads the events as they come.
  std::fflush(f);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Lines end in a bare line feed, as the client splits them.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(vln::platform::win::narrow(argv[i]));
  if (args.size() == 2 && args[1] == "overlay") return vln::ingame::win::Serve();
  auto dp = vln::helper::dplay::New();
  auto sys = vln::helper::windowsSystem();
  const vln::helper::Output output{[](const std::string& line) { writeAll(stdout, line); },
                                   [](const std::string& text) { writeAll(stderr, text); }};
  return vln::helper::Main(args, *dp, *sys, output);
}
