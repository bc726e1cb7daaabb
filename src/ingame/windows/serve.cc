// The ping box's program inside Wine: the commands of ingame/remote.h read
// from standard input, one answer line each on standard output. The box
// itself is the Overlay of this folder; the window it follows is the last
// one the client named, kept in an atomic for the box's thread.
#include <atomic>

#include "ingame/remote.h"
#include "ingame/windows/ingame_windows.h"

namespace vln::ingame::win {

namespace {

HWND handle(uint64_t w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }
uint64_t number(HWND h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

// One line of standard input at most this long: a command is a path, a
// chat line or eight rows of the box.
constexpr size_t kMaxCommand = 64 << 10;

// Whether the game's chat box holds text, asked of the box itself. Wine
// answers GetWindowTextLengthW for another process's window from its own
// copy of the window's title, which an Edit control does not keep up to
// date: the player's unsent words would go unseen and ours typed into
// them. A game that does not answer within the limit counts as not typing;
// Send then decides as everywhere else.
bool typing(HWND game) {
  if (!IsWindow(game)) return false;
  HWND box = ChatBox(game);
  if (box == nullptr) return false;
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(box, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 500, &length)) return false;
  return length != 0;
}

class Server {
 public:
  // The answer line for one command.
  std::string answerTo(const remote::Command& c) {
    if (c.verb == "find") return remote::answer({}, std::to_string(number(GameWindow(c.arg))));
    if (c.verb == "visible") {
      auto w = remote::parseWindow(c.arg);
      if (!w) return bad(c);
      const bool shown = IsWindow(win::handle(*w)) && IsWindowVisible(win::handle(*w));
      return remote::answer({}, shown ? "1" : "0");
    }
    if (c.verb == "start") {
      if (c.arg != "0" && c.arg != "1") return bad(c);
      if (overlay_) return remote::answer({});
      auto o = Overlay::start([w = follow_] { return win::handle(w->load()); }, c.arg == "1");
      if (!o) return remote::answer(fail(o.error()));
      overlay_ = std::move(*o);
      return remote::answer({});
    }
    if (c.verb == "follow") {
      auto w = remote::parseWindow(c.arg);
      if (!w) return bad(c);
      follow_->store(*w);
      return remote::answer({});
    }
    if (c.verb == "lines") {
      auto lines = remote::decodeLines(c.arg);
      if (!lines) return bad(c);
      if (overlay_) overlay_->Set(*lines);
      return remote::answer({});
    }
    if (c.verb == "close") {
      close();
      return remote::answer({});
    }
    if (c.verb == "send") {
      auto parts = remote::parseCommand(c.arg);
      auto w = remote::parseWindow(parts.verb);
      if (!w) return bad(c);
      if (typing(win::handle(*w))) return remote::answer(fail(ErrPlayerTyping));
      return remote::answer(Send(win::handle(*w), parts.arg));
    }
    return remote::answer(fail("unknown command \"" + c.verb + "\""));
  }

  void close() {
    if (overlay_) overlay_->Close();
    overlay_.reset();
  }

 private:
  static std::string bad(const remote::Command& c) { return remote::answer(fail("malformed " + c.verb + " command")); }

  std::shared_ptr<std::atomic<uint64_t>> follow_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::unique_ptr<Overlay> overlay_;
};

bool writeLine(HANDLE out, const std::string& line) {
  std::string s = line + "\n";
  size_t off = 0;
  while (off < s.size()) {
    DWORD wrote = 0;
    if (!WriteFile(out, s.data() + off, static_cast<DWORD>(s.size() - off), &wrote, nullptr) || wrote == 0) {
      return false;
    }
    off += wrote;
  }
  return true;
}

}  // namespace

int Serve() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  Server server;
  std::string pending;
  char buf[4096];
  for (;;) {
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!writeLine(out, server.answerTo(remote::parseCommand(line)))) {
        server.close();
        return 1;
      }
    }
    if (pending.size() > kMaxCommand) {
      // No command is that long: the client is not speaking this protocol.
      writeLine(out, remote::answer(fail("command too long")));
      server.close();
      return 1;
    }
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) break;
    pending.append(buf, got);
  }
  // The client closed our input (or went away): the box goes with it.
  server.close();
  return 0;
}

}  // namespace vln::ingame::win
