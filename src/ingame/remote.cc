#include "ingame/remote.h"

#include <charconv>

#include "base/json.h"

namespace vln::ingame::remote {

namespace {

constexpr std::string_view kHidden = "ErrChatBoxHidden";
constexpr std::string_view kTyping = "ErrPlayerTyping";

}  // namespace

Command parseCommand(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return {std::string(line), ""};
  return {std::string(line.substr(0, sp)), std::string(line.substr(sp + 1))};
}

std::optional<uint64_t> parseWindow(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string encodeLines(const std::vector<Line>& lines) {
  Json arr = Json::array();
  for (const auto& l : lines) arr.push_back(Json{{"name", l.Name}, {"text", l.Text}, {"level", l.Level}});
  return dumpJson(arr);
}

std::optional<std::vector<Line>> decodeLines(std::string_view json) {
  auto j = parseJson(json);
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<Line> out;
  for (const auto& e : *j) {
    if (!e.is_object()) return std::nullopt;
    Line l;
    const std::pair<const char*, std::string*> fields[] = {{"name", &l.Name}, {"text", &l.Text}, {"level", &l.Level}};
    for (auto [key, field] : fields) {
      auto it = e.find(key);
      if (it == e.end()) continue;
      if (!it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    out.push_back(std::move(l));
  }
  return out;
}

std::string answer(const Status& st, std::string_view value) {
  if (st) return value.empty() ? "ok" : "ok " + std::string(value);
  if (errors::is(st.error(), ErrChatBoxHidden)) return "later " + std::string(kHidden);
  if (errors::is(st.error(), ErrPlayerTyping)) return "later " + std::string(kTyping);
  std::string text = st.error().text();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "error " + text;
}

Result<std::string> parseAnswer(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Command a = parseCommand(line);
  if (a.verb == "ok") return a.arg;
  if (a.verb == "later" && a.arg == kHidden) return fail(ErrChatBoxHidden);
  if (a.verb == "later" && a.arg == kTyping) return fail(ErrPlayerTyping);
  if (a.verb == "error" && !a.arg.empty()) return fail(a.arg);
  std::string shown(line.substr(0, 80));
  return fail("unexpected answer \"" + shown + "\"");
}

}  // namespace vln::ingame::remote
