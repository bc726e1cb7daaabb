// The Linux side of the game unit. Linux players run the game under Wine,
// so the game's "Windows" is a Wine prefix: its drives are folders of the
// prefix, its registry is the prefix's text files, and its registry is
// written through Wine's own reg tool.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/errorf.h"
#include "base/exec.h"
#include "base/log.h"
#include "game/game.h"
#include "game/wine.h"

namespace vln::game {

namespace {

constexpr const char* kLayersKey = "HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A quoted text of a .reg file from just after its opening quote: "\\" is
// a backslash, "\"" a quote, "\xHHHH" a UTF-16 unit (Wine writes non-ASCII
// that way). Returns the text and moves i past the closing quote.
std::string unquote(std::string_view s, size_t& i) {
  std::string out;
  while (i < s.size() && s[i] != '"') {
    char c = s[i++];
    if (c != '\\' || i >= s.size()) {
      out += c;
      continue;
    }
    char e = s[i++];
    if (e == 'x') {
      uint32_t cp = 0;
      int n = 0;
      while (n < 4 && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
        cp = cp * 16 + static_cast<uint32_t>(std::stoi(std::string(1, s[i]), nullptr, 16));
        ++i;
        ++n;
      }
      appendUtf8(out, cp);
    } else if (e == 'n') {
      out += '\n';
    } else if (e == '0') {
      out += '\0';
    } else {
      out += e;
    }
  }
  if (i < s.size()) ++i;
  return out;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

bool onPath(const std::string& name) {
  std::string path = envOr("PATH", "");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::error_code ec;
    fs::path p = fs::path(dir.empty() ? "." : dir) / name;
    if (fs::is_regular_file(p, ec)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

namespace wine {

std::string defaultPrefix() {
  std::string home = envOr("HOME", "");
  return envOr("WINEPREFIX", home.empty() ? std::string() : home + "/.wine");
}

std::string prefixOf(const std::string& path) {
  size_t at = path.find("/drive_c");
  if (at != std::string::npos && (at + 8 == path.size() || path[at + 8] == '/')) return path.substr(0, at);
  return defaultPrefix();
}

std::string unixPath(const std::string& prefix, const std::string& winPath) {
  if (winPath.size() < 2 || winPath[1] != ':' || !std::isalpha(static_cast<unsigned char>(winPath[0]))) return "";
  std::string drive = lower(winPath.substr(0, 2));
  fs::path root = fs::path(prefix) / "dosdevices" / drive;
  std::error_code ec;
  if (!fs::exists(root, ec)) {
    if (drive != "c:") return "";
    root = fs::path(prefix) / "drive_c";
  }
  std::string rest = winPath.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return rest.empty() ? root.string() : (root / rest).string();
}

std::string windowsPath(const std::string& prefix, const std::string& path) {
  std::string driveC = prefix + "/drive_c";
  std::string rest;
  std::string drive;
  if (path.compare(0, driveC.size(), driveC) == 0 && (path.size() == driveC.size() || path[driveC.size()] == '/')) {
    drive = "C:";
    rest = path.substr(driveC.size());
  } else {
    drive = "Z:";
    rest = path;
  }
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return drive + (rest.empty() ? "\\" : rest);
}

std::optional<std::string> regString(const std::string& file, const std::string& key, const std::string& name) {
  std::string text = readAll(file);
  // Section headers double every backslash of the key path.
  std::string header;
  for (char c : key) {
    header += c;
    if (c == '\\') header += '\\';
  }
  header = "[" + lower(header) + "]";
  std::string wantName = lower(name);
  bool inKey = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("[")) {
      inKey = lower(std::string(line)).starts_with(header);
      continue;
    }
    if (!inKey || !line.starts_with("\"")) continue;
    size_t i = 1;
    std::string valueName = unquote(line, i);
    if (lower(valueName) != wantName || i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') continue;
    i += 2;
    return unquote(line, i);
  }
  return std::nullopt;
}

}  // namespace wine

Tools hostTools() { return Tools::Wine; }

std::vector<std::string> detectCandidates() {
  std::string prefix = wine::defaultPrefix();
  std::vector<std::string> dirs;
  if (prefix.empty()) return dirs;
  for (const char* d : {"C:\\Program Files (x86)\\Microsoft Games\\Age of Empires",
                        "C:\\Program Files\\Microsoft Games\\Age of Empires", "C:\\Games\\AOE", "D:\\Games\\AOE",
                        "C:\\AOE", "D:\\AOE"}) {
    if (std::string p = wine::unixPath(prefix, d); !p.empty()) dirs.push_back(p);
  }
  std::string systemReg = prefix + "/system.reg";
  for (const char* key : {"Software\\Wow6432Node\\Microsoft\\Games\\Age of Empires\\1.00",
                          "Software\\Microsoft\\Games\\Age of Empires\\1.00"}) {
    if (auto v = wine::regString(systemReg, key, "EXE Path")) {
      if (std::string p = wine::unixPath(prefix, *v); !p.empty()) dirs.insert(dirs.begin(), p);
    }
  }
  return dirs;
}

WineDirectPlay wineDirectPlay(const std::string& gameDir) {
  std::string prefix = wine::prefixOf(gameDir);
  std::error_code ec;
  if (prefix.empty() || !fs::is_directory(prefix + "/drive_c", ec)) {
    return {false, fmt::format("không tìm thấy Wine prefix {}; hãy cài game vào một Wine prefix có DirectPlay của "
                               "Microsoft (ví dụ: winetricks directplay)",
                               prefix.empty() ? "~/.wine" : prefix)};
  }
  // The game is a 32-bit program: in a 64-bit prefix its system folder is
  // syswow64.
  fs::path sys = fs::path(prefix) / "drive_c/windows/syswow64";
  if (!fs::is_directory(sys, ec)) sys = fs::path(prefix) / "drive_c/windows/system32";
  fs::path dll = sys / "dplayx.dll";
  std::string found;
  bool native = false;
  if (!fs::is_regular_file(dll, ec)) {
    found = "không có dplayx.dll";
  } else {
    std::string bytes = readAll(dll);
    // Wine puts stand-in files into the prefix that only point at its own
    // built-in DLL.
    native = bytes.find("Wine placeholder DLL") == std::string::npos &&
             bytes.find("Wine builtin DLL") == std::string::npos;
    found = native ? "dplayx.dll của Microsoft" : "dplayx.dll là bản của Wine";
  }
  auto mode = wine::regString(prefix + "/user.reg", "Software\\Wine\\DllOverrides", "dplayx");
  if (!mode) mode = wine::regString(prefix + "/user.reg", "Software\\Wine\\DllOverrides", "*dplayx");
  bool override = mode && lower(*mode).starts_with("native");
  found += override ? ", đặt native" : ", chưa đặt native";
  if (native && override) return {true, fmt::format("Wine prefix {}: {}", prefix, found)};
  return {false, fmt::format("Wine prefix {}: {}. DirectPlay của Wine không chơi mạng TCP/IP được; hãy cài DirectPlay "
                             "của Microsoft vào prefix này (WINEPREFIX={} winetricks directplay)",
                             prefix, found, prefix)};
}

Status SetCompatLayers(const std::string& path, const std::string& layers) {
  if (!onPath("wine")) {
    log::printf("compat layers: wine not found, {} left as it is", path);
    return {};
  }
  std::string prefix = wine::prefixOf(path);
  std::string name = wine::windowsPath(prefix, path);
  std::vector<std::string> args = {"WINEPREFIX=" + prefix, "wine", "reg"};
  if (layers.empty()) {
    args.insert(args.end(), {"delete", kLayersKey, "/v", name, "/f"});
  } else {
    args.insert(args.end(), {"add", kLayersKey, "/v", name, "/t", "REG_SZ", "/d", layers, "/f"});
  }
  auto r = winexec::Run(background(), std::chrono::seconds(60), "env", args);
  if (!r.err) {
    // Removing a value that is not there is no error.
    if (layers.empty() && lower(r.output).find("unable to find") != std::string::npos) return {};
    return fail(r.err.error());
  }
  return {};
}

}  // namespace vln::game
