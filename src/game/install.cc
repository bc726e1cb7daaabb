#include <algorithm>
#include <cctype>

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

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::vector<std::string> filesWithExt(const std::string& dir, const std::string& sub, const std::string& ext) {
  fs::path folder = sub.empty() ? toPath(dir) : joinRelative(dir, sub);
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code tec;
    if (it->is_directory(tec)) continue;
    std::string name = fromPath(it->path().filename());
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || !equalFold(std::string_view(name).substr(dot), ext)) continue;
    names.push_back(std::move(name));
  }
  if (ec) return {};
  std::sort(names.begin(), names.end());
  for (auto& n : names) n = sub.empty() ? n : sub + "\\" + n;
  return names;
}

}  // namespace vln::game
