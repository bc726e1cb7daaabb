// Manifest paths come from the network and name files the client writes
// and deletes. Whatever safeJoin accepts must be a plain path strictly
// inside the folder, for a Linux and a Windows game folder alike: the
// folder itself, then one or more ordinary names (no ".", "..", empty
// name, colon, NUL or device name), and exactly what the path says once
// its "." and ".." steps are taken.
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void broken(const char* what, const std::string& dir, const std::string& p, const std::string& got) {
  std::fprintf(stderr, "safeJoin(\"%s\", \"%s\"): %s (got \"%s\")\n", dir.c_str(), p.c_str(), what, got.c_str());
  std::abort();
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// Windows opens a device for these names, with any extension.
bool deviceName(std::string el) {
  el = el.substr(0, el.find('.'));
  while (!el.empty() && el.back() == ' ') el.pop_back();
  for (char& c : el) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (el == "con" || el == "prn" || el == "aux" || el == "nul") return true;
  return el.size() == 4 && (el.starts_with("com") || el.starts_with("lpt")) && el[3] >= '0' && el[3] <= '9';
}

void check(const std::string& dir, const std::string& p) {
  auto got = vln::game::safeJoin(dir, p);
  bool plainlyBad = p.empty() || p.find('\0') != std::string::npos || p.find(':') != std::string::npos ||
                    p.front() == '/' || p.front() == '\\';
  if (!got) {
    if (got.error().text() != "đường dẫn không hợp lệ trong bản vá: " + p) broken("error text", dir, p, got.error().text());
    return;
  }
  std::string full = vln::game::fromPath(*got);
  if (plainlyBad) broken("absolute, drive, stream or NUL path accepted", dir, p, full);
  if (full.find('\0') != std::string::npos) broken("NUL in the result", dir, p, full);
  if (!full.starts_with(dir + "/") || full.size() == dir.size() + 1) broken("not strictly inside the folder", dir, p, full);
  std::string rel = full.substr(dir.size() + 1);
  for (const auto& el : split(rel, '/')) {
    if (el.empty() || el == "." || el == ".." || el.find('\\') != std::string::npos ||
        el.find(':') != std::string::npos || deviceName(el)) {
      broken("a step that is no plain name", dir, p, full);
    }
  }
  // The same as taking the steps of p with either separator.
  std::string slashed = p;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string normal = fs::path(slashed).lexically_normal().generic_string();
  while (normal.ends_with('/')) normal.pop_back();
  if (normal != rel) broken("not what the path says", dir, p, full);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string p(reinterpret_cast<const char*>(data), size);
  check("/home/an/Games/Age of Empires", p);
  check("C:\\Program Files (x86)\\Microsoft Games\\Age of Empires", p);
  return 0;
}
