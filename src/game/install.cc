#include <algorithm>

#include "base/errorf.h"
#include "game/game.h"

namespace vln::game {

fs::path toPath(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string fromPath(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

fs::path joinRelative(const std::string& dir, std::string_view rel) {
  fs::path out = toPath(dir);
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('\\', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end > start) out /= toPath(rel.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Status ValidateDir(const std::string& dir) {
  if (dir.empty()) return fail("chưa chọn thư mục game");
  for (const char* name : {"Empiresx.exe", "EMPIRES.EXE"}) {
    std::error_code ec;
    (void)fs::status(toPath(dir) / name, ec);
    if (!ec) return {};
  }
  return fail(fmt::format("thư mục {} không có Empiresx.exe", dir));
}

std::string DetectDir() {
  for (const auto& dir : detectCandidates()) {
    if (ValidateDir(dir)) return dir;
  }
  return "";
}

std::string existingDir(const std::string& p) {
  fs::path cur = toPath(p);
  while (!cur.empty()) {
    std::error_code ec;
    if (fs::is_directory(cur, ec)) return fromPath(cur);
    fs::path parent = cur.parent_path();
    if (parent == cur) return "";
    cur = parent;
  }
  return "";
}

}  // namespace vln::game
