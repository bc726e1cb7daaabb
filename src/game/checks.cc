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

std::string ruleName(const std::string& target) { return "LangVelmora " + fromPath(toPath(target).filename()); }
std::string oldRuleName(const std::string& target) { return "AOE-VLN " + fromPath(toPath(target).filename()); }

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

bool FirewallOK(const Context& ctx, const std::string& dir, const std::string& exe,
                const std::vector<std::string>& extras) {
  for (const auto& target : firewallTargets(dir, exe, extras)) {
    auto r = winexec::Run(ctx, 30s, "netsh", {"advfirewall", "firewall", "show", "rule", "name=" + ruleName(target), "verbose"});
    if (!r.err) return false;
    // A rule under the right name for another path (the game was moved)
    // does not let this program through.
    if (lower(r.output).find(lower(target)) == std::string::npos) return false;
  }
  return true;
}

Status AddFirewallRules(const Context& ctx, const std::string& dir, const std::string& exe,
                        const std::vector<std::string>& extras) {
  for (const auto& target : firewallTargets(dir, exe, extras)) {
    const std::string name = ruleName(target);
    (void)winexec::Run(ctx, 30s, "netsh", {"advfirewall", "firewall", "delete", "rule", "name=" + name});
    (void)winexec::Run(ctx, 30s, "netsh", {"advfirewall", "firewall", "delete", "rule", "name=" + oldRuleName(target)});
    for (const char* dirn : {"in", "out"}) {
      auto r = winexec::Run(ctx, 30s, "netsh",
                            {"advfirewall", "firewall", "add", "rule", "name=" + name, std::string("dir=") + dirn,
                             "action=allow", "program=" + target, "enable=yes", "profile=any"});
      if (!r.err) return r.err;
    }
  }
  return {};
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
