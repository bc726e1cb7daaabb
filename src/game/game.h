// The game on disk: where Age of Empires is installed, the fingerprint of
// its files that players of one room must share, the checks and repairs of
// what the game needs from the system, and patching the folder to the
// server's manifest. Plain functions over paths; the only state is the
// process-wide hash cache.
//
// Paths are UTF-8 texts. On Windows they are Windows paths; elsewhere the
// game runs under Wine and the folder is the path Linux sees (inside a Wine
// prefix, or anywhere a Z: drive reaches).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "protocol/records.h"

namespace vln::game {

namespace fs = std::filesystem;

// The game's own program file when the server names none.
inline constexpr const char* kDefaultExe = "Empiresx.exe";
// The game's key in manifest requests, applied versions and server settings.
inline constexpr const char* kGameKey = "aoe1";

// A UTF-8 text as a path and back (the narrow path constructor would read
// the text in the system's code page on Windows).
fs::path toPath(std::string_view utf8);
std::string fromPath(const fs::path& p);

// ---- Installation ------------------------------------------------------------

// The folders the game is looked for in, best first: the installer's
// registry values, then the usual folders.
std::vector<std::string> detectCandidates();
// The first candidate ValidateDir accepts; "" when none.
std::string DetectDir();
// None when "Empiresx.exe" or "EMPIRES.EXE" sits directly in dir.
Status ValidateDir(const std::string& dir);
// The path itself or its nearest existing ancestor folder; "" when none.
std::string existingDir(const std::string& p);
// Files (not folders) in dir/sub whose extension equals ext ignoring case,
// sorted by name, each as sub + "\" + name ("name" when sub is empty).
std::vector<std::string> filesWithExt(const std::string& dir, const std::string& sub, const std::string& ext);
// dir joined with a relative name whose separator is "\".
fs::path joinRelative(const std::string& dir, std::string_view rel);

// ---- Fingerprint -------------------------------------------------------------

// 64 lower-case hex digits of the file's SHA-256; the content is read only
// when (path, size, modification time) is new to this process.
Result<std::string> fileHash(const std::string& path);
// 16 hex digits over the program file, the libraries and the data archives.
Result<std::string> Fingerprint(const std::string& dir, const std::string& exe);
// How many files fileHash has read so far (tests count cache misses).
int64_t fileReads();

// ---- System checks -----------------------------------------------------------

// One row of the system check as the page shows it.
struct Check {
  std::string ID;
  std::string Label;
  bool OK = false;
  std::string Detail;  // omit
  bool Fixable = false;
};
Json toJson(const Check& c);

// Where the checks find what the game needs: the Windows tools (PowerShell,
// DISM, netsh and the registry) or a Wine prefix.
enum class Tools { Windows, Wine };
Tools hostTools();

Result<bool> DirectPlayEnabled(const Context& ctx);
Status EnableDirectPlay(const Context& ctx);
// The programs that get firewall rules: the game's program file, the two
// copies of dplaysvr.exe, then extras; only those that exist.
std::vector<std::string> firewallTargets(const std::string& dir, const std::string& exe,
                                         const std::vector<std::string>& extras);

// Whether Windows' firewall lets every target through, read from netsh's
// listing of all rules: each target needs an enabled allow rule for each
// direction that lets through at least what our own rules do (any
// protocol, address, port and interface, every profile), and no enabled
// block rule (a block rule wins over any allow rule). detail says, in the
// player's language, which program is blocked or lacks which direction.
struct FirewallStatus {
  bool ok = false;
  std::string detail;
};
// netsh writes in its console's code page; the forms without codePage take
// the system's (platform::consoleCodePage()).
FirewallStatus CheckFirewall(const Context& ctx, const std::string& dir, const std::string& exe,
                             const std::vector<std::string>& extras, unsigned codePage);
FirewallStatus CheckFirewall(const Context& ctx, const std::string& dir, const std::string& exe,
                             const std::vector<std::string>& extras);
bool FirewallOK(const Context& ctx, const std::string& dir, const std::string& exe,
                const std::vector<std::string>& extras);
// Gives every target that CheckFirewall finds wanting an inbound and an
// outbound allow rule of its own, named "LangVelmora <file name> <hash of
// the full path>", after deleting the enabled block rules on that program
// and the rules of the names earlier versions used ("LangVelmora <file
// name>", "AOE-VLN <file name>"). Stops at the first change netsh refuses.
Status AddFirewallRules(const Context& ctx, const std::string& dir, const std::string& exe,
                        const std::vector<std::string>& extras, unsigned codePage);
Status AddFirewallRules(const Context& ctx, const std::string& dir, const std::string& exe,
                        const std::vector<std::string>& extras);
// The name of our rules for a program: its file name, then a hash of the
// full path as Windows compares paths, so two files never share a name
// and two spellings of one file (letter case, "/" for "\") share the hash.
std::string firewallRuleName(const std::string& program);
// Sets (layers not empty) or removes the compatibility layers of a program.
Status SetCompatLayers(const std::string& path, const std::string& layers);
// Running processes whose names mark a cheat tool, each name once.
std::vector<std::string> CheatTools();
bool IsCheatTool(std::string_view name);
// Signs that another game platform altered the copy in dir.
std::vector<std::string> ThirdPartyMods(const std::string& dir, const std::string& exe);

// The Wine side of the DirectPlay row: whether the prefix that holds dir
// (else $WINEPREFIX, else ~/.wine) uses Microsoft's DirectPlay, and what
// was found.
struct WineDirectPlay {
  bool ok = false;
  std::string detail;
};
WineDirectPlay wineDirectPlay(const std::string& gameDir);

// ---- Patching ----------------------------------------------------------------

// The full path of a manifest path inside dir; refuses anything that is
// not a plain relative path staying inside dir.
Result<fs::path> safeJoin(const std::string& dir, const std::string& p);
// Copies src to dst through dst + ".tmp" and a rename.
Status copyFile(const fs::path& src, const fs::path& dst);
// The manifest's files that differ from the folder, in manifest order.
Result<std::vector<protocol::ManifestFile>> PendingFiles(const std::string& dir, const protocol::GameManifest& m);
Status ApplyManifest(const Context& ctx, const std::string& dir, const protocol::GameManifest& m,
                     const std::function<void(const std::string&)>& progress);

}  // namespace vln::game
