// The checks and repairs of what the game needs from Windows. The tools
// (PowerShell, DISM, netsh) run through the program runner, so their
// command lines are the same code everywhere and are tested with stand-in
// tools on Linux.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errorf.h"
#include "base/exec.h"
#include "game/game.h"
#include "platform/platform.h"

namespace vln::game {

namespace {

using namespace std::chrono_literals;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr std::array<const char*, 14> kCheatPrefixes = {
    "cheatengine", "cheat engine", "artmoney",   "tsearch",     "speederxp", "speedgear", "gamehack",
    "wpe pro",     "wpepro",       "xspeed",     "aoetrainer",  "aoe trainer", "gamecih", "squalr"};

}  // namespace

Json toJson(const Check& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["label"] = c.Label;
  j["ok"] = c.OK;
  if (!c.Detail.empty()) j["detail"] = c.Detail;
  j["fixable"] = c.Fixable;
  return j;
}

Result<bool> DirectPlayEnabled(const Context& ctx) {
  auto r = winexec::Run(ctx, 60s, "powershell",
                        {"-NoProfile", "-NonInteractive", "-Command",
                         "(Get-WindowsOptionalFeature -Online -FeatureName DirectPlay).State"});
  if (!r.err) return fail(r.err.error());
  return r.output.find("Enabled") != std::string::npos;
}

Status EnableDirectPlay(const Context& ctx) {
  auto r = winexec::Run(ctx, 600s, "dism", {"/online", "/enable-feature", "/featurename:DirectPlay", "/all", "/norestart"});
  // 3010: done, the change takes full effect after a restart.
  if (!r.err && r.err.error().text().find("3010") == std::string::npos) return r.err;
  return {};
}

std::vector<std::string> firewallTargets(const std::string& dir, const std::string& exe,
                                         const std::vector<std::string>& extras) {
  std::vector<std::string> all = {fromPath(joinRelative(dir, exe))};
  const char* root = std::getenv("SystemRoot");
  if (root && *root) {
    for (const char* sys : {"SysWOW64", "System32"}) all.push_back(fromPath(toPath(root) / sys / "dplaysvr.exe"));
  }
  all.insert(all.end(), extras.begin(), extras.end());
  std::vector<std::string> present;
  for (auto& t : all) {
    std::error_code ec;
    if (!t.empty() && fs::exists(toPath(t), ec)) present.push_back(t);
  }
  return present;
}

namespace {

// ---- Paths as Windows compares them -------------------------------------------

// The upper-case letter Windows compares a letter as: its file systems take
// two names as one when they are equal letter for letter after a simple
// upper-case mapping. This covers the letters players' folder names use:
// Latin (Vietnamese included), Greek and Cyrillic.
char32_t windowsUpper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Pairs, the capital first, except in 0139-0148 and 0179-017E where
    // the capital is odd; 0131, 0138, 0149 and 017F have no pair.
    const bool oddCapital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    const bool evenCapital = c <= 0x137 || (c >= 0x14A && c <= 0x177);
    if (c == 0x131) return c;
    if (evenCapital && (c & 1)) return c - 1;
    if (oddCapital && !(c & 1)) return c - 1;
    return c;
  }
  if (c == 0x1A1 || c == 0x1B0) return c - 1;  // ơ ư
  if (c >= 0x1E00 && c <= 0x1EFF && (c & 1) && !(c >= 0x1E96 && c <= 0x1E9F)) return c - 1;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3C9) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A path as Windows compares it: letters upper-cased one by one, "/" as
// "\". A byte that is not part of valid UTF-8 stays as it is.
std::string foldPath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b == '/' ? '\\' : static_cast<char>(windowsUpper(b)));
      ++i;
      continue;
    }
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    char32_t c = n == 4 ? b & 0x07 : n == 3 ? b & 0x0F : b & 0x1F;
    bool valid = n != 0 && i + n <= s.size();
    for (size_t k = 1; valid && k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      valid = (t & 0xC0) == 0x80;
      c = c << 6 | (t & 0x3F);
    }
    if (!valid) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    appendUtf8(out, windowsUpper(c));
    i += n;
  }
  return out;
}

// "%Name%" replaced by the variable's value where it is set: Windows keeps
// the program of its own rules as "%SystemRoot%\...".
std::string expandVariables(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t open = s.find('%', i);
    const size_t close = open == std::string::npos ? std::string::npos : s.find('%', open + 1);
    if (close == std::string::npos) break;
    const char* value = std::getenv(s.substr(open + 1, close - open - 1).c_str());
    if (value && *value) {
      out.append(s, i, open - i).append(value);
      i = close + 1;
    } else {
      out.append(s, i, close - i);
      i = close;
    }
  }
  out.append(s, i, std::string::npos);
  return out;
}

// ---- netsh's rule listing ------------------------------------------------------

// One rule of "show rule name=all verbose": its fields as netsh labels them.
struct Rule {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string program;  // the Program field as Windows compares paths

  const std::string* field(std::string_view label) const {
    for (const auto& [k, v] : fields) {
      if (equalFold(k, label)) return &v;
    }
    return nullptr;
  }
  bool is(std::string_view label, std::string_view value) const {
    const std::string* v = field(label);
    return v && equalFold(*v, value);
  }
  // A field that would narrow the rule is absent or "Any".
  bool any(std::string_view label) const {
    const std::string* v = field(label);
    return !v || equalFold(*v, "Any");
  }
};

// netsh prints each rule as "Label:   value" lines under its "Rule Name:"
// line and a line of dashes, rules apart by an empty line, then "Ok.".
std::vector<Rule> parseRules(std::string_view listing) {
  std::vector<Rule> rules;
  size_t at = 0;
  while (at < listing.size()) {
    size_t eol = listing.find('\n', at);
    if (eol == std::string_view::npos) eol = listing.size();
    std::string_view line = trimSpace(listing.substr(at, eol - at));
    at = eol + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.starts_with("---")) continue;
    const std::string label(trimSpace(line.substr(0, colon)));
    const std::string value(trimSpace(line.substr(colon + 1)));
    if (equalFold(label, "Rule Name")) {
      rules.push_back(Rule{value, {}, {}});
    } else if (!rules.empty()) {
      rules.back().fields.emplace_back(label, value);
    }
  }
  for (auto& r : rules) {
    if (const std::string* p = r.field("Program")) r.program = foldPath(expandVariables(*p));
  }
  return rules;
}

// Lets through, in one direction ("In" or "Out"), all that our own rule
// does: a rule narrowed to a protocol, an address, a port, an interface
// type, some profiles or authenticated traffic lets DirectPlay's other
// traffic meet the firewall's default.
bool letsAllThrough(const Rule& r, std::string_view direction) {
  if (!r.is("Enabled", "Yes") || !r.is("Action", "Allow") || !r.is("Direction", direction)) return false;
  for (const char* label : {"Protocol", "LocalIP", "RemoteIP", "LocalPort", "RemotePort", "InterfaceTypes"}) {
    if (!r.any(label)) return false;
  }
  if (const std::string* sec = r.field("Security"); sec && !equalFold(*sec, "NotRequired")) return false;
  if (const std::string* profiles = r.field("Profiles")) {
    int covered = 0;
    for (size_t i = 0; i <= profiles->size();) {
      size_t comma = profiles->find(',', i);
      if (comma == std::string::npos) comma = profiles->size();
      std::string_view p = trimSpace(std::string_view(*profiles).substr(i, comma - i));
      if (equalFold(p, "Any")) covered = 3;
      if (equalFold(p, "Domain") || equalFold(p, "Private") || equalFold(p, "Public")) ++covered;
      i = comma + 1;
    }
    if (covered < 3) return false;
  }
  return true;
}

// What the rules do to one program.
struct Verdict {
  std::string target;
  bool in = false;
  bool out = false;
  std::vector<std::string> blockedBy;  // names of the enabled block rules on it
  bool ok() const { return in && out && blockedBy.empty(); }
};

// The path as the listing shows it: netsh converts it to its console's code
// page, where a letter the code page lacks is replaced, so the program's
// own path goes through the same conversion before the two are compared.
std::string shownPath(const std::string& target, unsigned codePage) {
  if (codePage == 0) return target;
  auto bytes = platform::toCodePage(target, codePage);
  if (!bytes) return target;
  return platform::fromCodePage(*bytes, codePage).value_or(target);
}

Verdict judge(const std::vector<Rule>& rules, const std::string& target, unsigned codePage) {
  Verdict v;
  v.target = target;
  const std::string program = foldPath(shownPath(target, codePage));
  for (const auto& r : rules) {
    if (r.program != program) continue;
    if (r.is("Enabled", "Yes") && r.is("Action", "Block")) {
      if (std::find(v.blockedBy.begin(), v.blockedBy.end(), r.name) == v.blockedBy.end()) v.blockedBy.push_back(r.name);
    }
    v.in = v.in || letsAllThrough(r, "In");
    v.out = v.out || letsAllThrough(r, "Out");
  }
  return v;
}

Result<std::vector<Rule>> listRules(const Context& ctx, unsigned codePage) {
  // Every rule, since netsh cannot select by program; the listing of a
  // machine's few hundred rules takes a second or two.
  auto r = winexec::Run(ctx, 60s, "netsh", {"advfirewall", "firewall", "show", "rule", "name=all", "verbose"},
                        codePage);
  if (!r.err) {
    // Exit code 1 and this sentence: no rule at all.
    if (r.output.find("No rules match the specified criteria") != std::string::npos) return std::vector<Rule>{};
    return fail(r.err.error());
  }
  return parseRules(r.output);
}

// The targets without repeats (the same file named twice, in two spellings).
std::vector<std::string> distinctTargets(const std::string& dir, const std::string& exe,
                                         const std::vector<std::string>& extras) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& t : firewallTargets(dir, exe, extras)) {
    if (seen.insert(foldPath(t)).second) out.push_back(t);
  }
  return out;
}

// The file name of a program path, "/" and "\" both separators.
std::string fileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names of earlier versions: by file name alone, so both dplaysvr.exe
// shared one and each added pair deleted the other's.
std::vector<std::string> oldRuleNames(const std::string& target) {
  const std::string file = fileName(target);
  return {"LangVelmora " + file, "AOE-VLN " + file};
}

// A change through netsh; "No rules match" for a delete means someone was
// quicker, which is no failure.
Status netshChange(const Context& ctx, const std::vector<std::string>& args, unsigned codePage) {
  std::vector<std::string> all = {"advfirewall", "firewall"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = winexec::Run(ctx, 30s, "netsh", all, codePage);
  if (!r.err && args[0] == "delete" && r.output.find("No rules match the specified criteria") != std::string::npos) {
    return {};
  }
  return r.err;
}

}  // namespace

std::string firewallRuleName(const std::string& program) {
  return "LangVelmora " + fileName(program) + " " + crypto::sha256Hex(foldPath(program)).substr(0, 8);
}

FirewallStatus CheckFirewall(const Context& ctx, const std::string& dir, const std::string& exe,
                             const std::vector<std::string>& extras, unsigned codePage) {
  const auto targets = distinctTargets(dir, exe, extras);
  auto rules = listRules(ctx, codePage);
  if (!rules) return {false, rules.error().text()};
  std::vector<std::string> problems;
  for (const auto& t : targets) {
    Verdict v = judge(*rules, t, codePage);
    if (!v.blockedBy.empty()) {
      problems.push_back(fmt::format("Tường lửa đang chặn {} (quy tắc \"{}\")", t, fmt::join(v.blockedBy, "\", \"")));
    }
    if (!v.in || !v.out) {
      const char* which = !v.in && !v.out ? "vào và ra" : !v.in ? "chiều vào" : "chiều ra";
      problems.push_back(fmt::format("Chưa có quy tắc cho phép {} ({})", t, which));
    }
  }
  if (!problems.empty()) return {false, fmt::format("{}", fmt::join(problems, "; "))};
  return {true, fmt::format("Đã cho phép {} chương trình, cả chiều vào và ra", targets.size())};
}

FirewallStatus CheckFirewall(const Context& ctx, const std::string& dir, const std::string& exe,
                             const std::vector<std::string>& extras) {
  return CheckFirewall(ctx, dir, exe, extras, platform::consoleCodePage());
}

bool FirewallOK(const Context& ctx, const std::string& dir, const std::string& exe,
                const std::vector<std::string>& extras) {
  return CheckFirewall(ctx, dir, exe, extras).ok;
}

Status AddFirewallRules(const Context& ctx, const std::string& dir, const std::string& exe,
                        const std::vector<std::string>& extras, unsigned codePage) {
  const auto targets = distinctTargets(dir, exe, extras);
  auto rules = listRules(ctx, codePage);
  if (!rules) return fail(rules.error());

  // The old names go whatever program they name: they are ours, and a
  // program that still needs a rule gets one of the new name below.
  std::set<std::string> old;
  for (const auto& t : targets) {
    for (auto& n : oldRuleNames(t)) old.insert(std::move(n));
  }
  for (const auto& name : old) {
    auto named = [&](const Rule& r) { return r.name == name; };
    if (std::none_of(rules->begin(), rules->end(), named)) continue;
    if (auto st = netshChange(ctx, {"delete", "rule", "name=" + name}, codePage); !st) return st;
    rules->erase(std::remove_if(rules->begin(), rules->end(), named), rules->end());
  }

  for (const auto& t : targets) {
    Verdict v = judge(*rules, t, codePage);
    if (v.ok()) continue;
    const std::string name = firewallRuleName(t);
    // By program as well as name: never a rule of another program. A block
    // rule (Windows makes them when the player cancels its prompt) would
    // win over ours.
    std::vector<std::string> gone = v.blockedBy;
    const std::string program = foldPath(shownPath(t, codePage));
    auto ours = [&](const Rule& r) { return r.name == name && r.program == program; };
    if (std::any_of(rules->begin(), rules->end(), ours) && std::find(gone.begin(), gone.end(), name) == gone.end()) {
      gone.push_back(name);
    }
    for (const auto& n : gone) {
      if (auto st = netshChange(ctx, {"delete", "rule", "name=" + n, "program=" + t}, codePage); !st) return st;
    }
    for (const char* dirn : {"in", "out"}) {
      auto st = netshChange(ctx,
                            {"add", "rule", "name=" + name, std::string("dir=") + dirn, "action=allow", "program=" + t,
                             "enable=yes", "profile=any"},
                            codePage);
      if (!st) return st;
    }
  }
  return {};
}

Status AddFirewallRules(const Context& ctx, const std::string& dir, const std::string& exe,
                        const std::vector<std::string>& extras) {
  return AddFirewallRules(ctx, dir, exe, extras, platform::consoleCodePage());
}

bool IsCheatTool(std::string_view name) {
  std::string n = lower(std::string(name));
  return std::any_of(kCheatPrefixes.begin(), kCheatPrefixes.end(),
                     [&](const char* p) { return n.starts_with(p); });
}

std::vector<std::string> CheatTools() {
  std::vector<std::string> found;
  std::set<std::string> seen;
  for (const auto& name : platform::processNames()) {
    if (IsCheatTool(name) && seen.insert(lower(name)).second) found.push_back(name);
  }
  return found;
}

std::vector<std::string> ThirdPartyMods(const std::string& dir, const std::string& exe) {
  std::vector<std::string> signs;
  for (const char* f : {"EGOPlay.dll", "egoplay.log", "gameport.dat", "D3dHook.dll"}) {
    std::error_code ec;
    if (fs::exists(toPath(dir) / f, ec)) signs.emplace_back(f);
  }
  // The program file is streamed in blocks; the tail of each block is kept
  // so that a text split across two blocks is still found.
  std::ifstream in(joinRelative(dir, exe), std::ios::binary);
  if (!in) return signs;
  const std::array<std::string, 2> texts = {"egoplay.dll", "service.dll"};
  std::array<bool, 2> hit{};
  const size_t keep = 16;
  std::string window;
  std::string block(1 << 16, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(block[i])));
    window.append(block, 0, n);
    for (size_t t = 0; t < texts.size(); ++t) hit[t] = hit[t] || window.find(texts[t]) != std::string::npos;
    if (window.size() > keep) window.erase(0, window.size() - keep);
  }
  for (size_t t = 0; t < texts.size(); ++t) {
    if (hit[t]) signs.push_back(exe + " nạp " + texts[t]);
  }
  return signs;
}

}  // namespace vln::game
