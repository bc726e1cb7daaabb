#include "lobby/launch.h"

#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/json.h"
#include "lobby/helper_path.h"
#include "platform/platform.h"

#ifndef _WIN32
#include <unistd.h>

#include "game/wine.h"
#endif

namespace vln::lobby {

namespace {

std::optional<std::string> textOf(const Json& j) {
  if (j.is_null()) return std::string();
  if (!j.is_string()) return std::nullopt;
  return j.get<std::string>();
}

std::optional<uint32_t> u32Of(const Json& j) {
  if (j.is_null()) return uint32_t{0};
  if (!j.is_number_unsigned()) {
    // A negative number or a fraction is no uint32.
    if (j.is_number_integer() && j.get<int64_t>() >= 0) return static_cast<uint32_t>(j.get<int64_t>());
    return std::nullopt;
  }
  uint64_t v = j.get<uint64_t>();
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<LobbyMsg> lobbyMsgOf(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  LobbyMsg m;
  if (auto it = j.find("flags"); it != j.end()) {
    auto v = u32Of(*it);
    if (!v) return std::nullopt;
    m.Flags = *v;
  }
  if (auto it = j.find("data"); it != j.end()) {
    auto v = textOf(*it);
    if (!v) return std::nullopt;
    m.Data = std::move(*v);
  }
  return m;
}

#ifndef _WIN32
// An executable file named name in a folder of PATH.
bool onPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::filesystem::path p = std::filesystem::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}
#endif

// The output of the helper as lines. The pending part of a line lives in
// a buffer that starts at kLineStart and grows up to kLineMax bytes.
class LineReader {
 public:
  explicit LineReader(platform::Process& p) : p_(p) { buf_.reserve(kLineStart); }

  enum class Got { Line, End, TooLong, Failed };

  Got next(std::string& line) {
    for (;;) {
      size_t nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        if (nl - begin_ > kLineMax) return Got::TooLong;
        line.assign(buf_, begin_, nl - begin_);
        begin_ = scanned_ = nl + 1;
        return Got::Line;
      }
      if (buf_.size() - begin_ > kLineMax) return Got::TooLong;
      if (eof_) {
        if (begin_ == buf_.size()) return Got::End;
        // The last line without its line feed.
        line.assign(buf_, begin_, std::string::npos);
        begin_ = scanned_ = buf_.size();
        return Got::Line;
      }
      // Lines already handed out leave the buffer before it grows.
      buf_.erase(0, begin_);
      begin_ = 0;
      scanned_ = buf_.size();
      char chunk[16384];
      auto n = p_.read(chunk, sizeof chunk);
      if (!n) return Got::Failed;
      if (*n == 0) {
        eof_ = true;
        continue;
      }
      buf_.append(chunk, *n);
    }
  }

 private:
  platform::Process& p_;
  std::string buf_;
  size_t begin_ = 0;    // where the pending line starts
  size_t scanned_ = 0;  // no line feed before this
  bool eof_ = false;
};

}  // namespace

std::optional<Event> parseEvent(std::string_view line) {
  auto j = parseJson(line);
  if (!j || !j->is_object()) return std::nullopt;
  Event e;
  if (auto it = j->find("event"); it != j->end()) {
    auto v = textOf(*it);
    if (!v) return std::nullopt;
    e.Event = std::move(*v);
  }
  if (auto it = j->find("message"); it != j->end()) {
    auto v = textOf(*it);
    if (!v) return std::nullopt;
    e.Message = std::move(*v);
  }
  if (auto it = j->find("pid"); it != j->end()) {
    auto v = u32Of(*it);
    if (!v) return std::nullopt;
    e.PID = *v;
  }
  if (auto it = j->find("data"); it != j->end() && !it->is_null()) {
    auto m = lobbyMsgOf(*it);
    if (!m) return std::nullopt;
    e.Data = std::move(*m);
  }
  return e;
}

std::string describe(const Event& e) {
  std::string data = "<nil>";
  if (e.Data) {
    // Lobby messages reach megabytes: the log keeps their start.
    std::string text = e.Data->Data;
    if (text.size() > kDescribedData) {
      // Cut before a character, not inside one: the log stays UTF-8.
      size_t cut = kDescribedData;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = text.substr(0, cut) + "…(" + std::to_string(e.Data->Data.size()) + " chars)";
    }
    data = "&{Flags:" + std::to_string(e.Data->Flags) + " Data:" + text + "}";
  }
  return "{Event:" + e.Event + " Message:" + e.Message + " PID:" + std::to_string(e.PID) + " Data:" + data + "}";
}

std::vector<std::string> helperArgs(const Options& o) {
  std::vector<std::string> args = {o.Host ? "host" : "join",
                                   "--dir",
                                   o.GameDir,
                                   "--exe",
                                   o.Exe,
                                   "--args",
                                   o.Args,
                                   "--player",
                                   o.Player,
                                   "--session",
                                   o.Session,
                                   "--max",
                                   std::to_string(o.MaxPlayers)};
  if (!o.Host) {
    args.push_back("--host");
    args.push_back(o.HostIP);
  }
  return args;
}

Command helperCommand(const Options& o, const std::filesystem::path& helper) {
#ifdef _WIN32
  return Command{helper.string(), helperArgs(o)};
#else
  // The helper registers the game with DirectPlay in the prefix's registry
  // and DirectPlay starts it from there, so the folder must be the one Wine
  // sees, in the prefix that holds it.
  const std::string prefix = game::wine::prefixOf(o.GameDir);
  Options inWine = o;
  inWine.GameDir = game::wine::windowsPath(prefix, o.GameDir);
  Command cmd{"env", {"WINEPREFIX=" + prefix, "wine", helper.string()}};
  for (auto& a : helperArgs(inWine)) cmd.args.push_back(std::move(a));
  return cmd;
#endif
}

Status Ready(const std::string& gameDir) {
  (void)gameDir;
#ifdef _WIN32
  return {};
#else
  if (!onPath("wine")) return fail(std::string(kNoWine));
  return {};
#endif
}

Status runCommand(const Context& ctx, const EventFunc& onEvent, const Command& cmd) {
  if (auto why = ctx.err()) return fail(*why);
  // Standard error goes nowhere: under Wine it carries Wine's own notes,
  // which are no events.
  auto started = platform::Process::start(cmd.program, cmd.args, platform::Process::ErrorOutput::Null);
  if (!started) return fail(started.error());
  // Shared with the kill callback, which may still run on the thread that
  // ends ctx after this function has returned.
  std::shared_ptr<platform::Process> proc = std::move(*started);
  const uint64_t killer = ctx.on_done([proc] { proc->kill(); });

  std::optional<std::string> lastError;
  LineReader reader(*proc);
  std::string line;
  LineReader::Got got;
  while ((got = reader.next(line)) == LineReader::Got::Line) {
    auto e = parseEvent(line);
    if (!e) continue;
    if (e->Event == "error") lastError = e->Message;
    onEvent(*e);
  }
  if (got == LineReader::Got::TooLong) {
    // No more events, but the helper must not block on a full pipe: read
    // the rest away until it ends.
    char sink[16384];
    for (;;) {
      auto n = proc->read(sink, sizeof sink);
      if (!n) {
        got = LineReader::Got::Failed;
        break;
      }
      if (*n == 0) break;
    }
  }
  if (got == LineReader::Got::Failed) {
    // The pipe cannot be read: a helper still writing would block on it
    // for ever and never be waited for.
    proc->kill();
  }
  Status waited = proc->wait();
  ctx.remove_on_done(killer);

  if (lastError) return fail(*lastError);
  // Killed because the caller gave up: say so rather than "signal: killed".
  if (auto why = ctx.err(); why && !waited) return fail(*why);
  if (!waited) return fail(waited.error());
  return {};
}

Status Run(const Context& ctx, const EventFunc& onEvent, const Options& o) {
  auto helper = HelperPath();
  if (!helper) return fail(helper.error());
  return runCommand(ctx, onEvent, helperCommand(o, *helper));
}

std::optional<std::pair<std::string, std::string>> stateOf(const Event& e) {
  if (e.Event == "status") return std::pair<std::string, std::string>{"starting", e.Message};
  if (e.Event == "launched") return std::pair<std::string, std::string>{"starting", "Đang vào màn hình chọn quân…"};
  if (e.Event == "game_started") {
    return std::pair<std::string, std::string>{"running", e.Message.empty() ? "Game đang chạy" : e.Message};
  }
  return std::nullopt;
}

}  // namespace vln::lobby
