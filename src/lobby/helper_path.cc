#include "lobby/helper_path.h"

#include <system_error>

#include "base/crypto.h"
#include "base/files.h"
#include "config/config.h"

namespace vln::lobby {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kProgramPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;  // 0755

}  // namespace

Result<fs::path> helperPathFor(const HelperSource& source) {
  if (!source.embedded) {
    // A build without the carried helper (a developer's): the program
    // beside the client, when there is one.
    if (source.program) {
      fs::path beside = source.program->parent_path() / "vln-lobby.exe";
      std::error_code ec;
      if (fs::is_regular_file(beside, ec)) return beside;
    }
    return fail("thiếu thành phần mở game (vln-lobby.exe), hãy cài lại phần mềm");
  }
  const std::string digest = crypto::sha256Hex(*source.embedded);
  const fs::path dir = source.settingsDir / "bin";
  const fs::path path = dir / ("vln-lobby-" + digest.substr(0, 8) + ".exe");
  // Present means written whole (it only ever appears by a rename).
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  if (auto st = files::makeDirs(dir, kProgramPerms); !st) return fail(st.error());
  if (auto st = files::writeAtomic(path, *source.embedded, kProgramPerms); !st) return fail(st.error());
  return path;
}

Result<fs::path> HelperPath() {
  HelperSource source;
  source.embedded = embeddedHelper();
  source.settingsDir = config::Dir();
  if (auto exe = files::executablePath(false)) source.program = *exe;
  return helperPathFor(source);
}

}  // namespace vln::lobby
