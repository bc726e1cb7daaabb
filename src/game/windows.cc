// The Windows side of the game unit: the installer's registry values and
// the compatibility layers in the registry.
#include "game/game.h"
#include "platform/registry.h"

namespace vln::game {

namespace {
constexpr const char* kLayersKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
}  // namespace

Tools hostTools() { return Tools::Windows; }

std::vector<std::string> detectCandidates() {
  std::vector<std::string> dirs = {
      "C:\\Program Files (x86)\\Microsoft Games\\Age of Empires",
      "C:\\Program Files\\Microsoft Games\\Age of Empires",
      "C:\\Games\\AOE",
      "D:\\Games\\AOE",
      "C:\\AOE",
      "D:\\AOE",
  };
  // Each value found goes to the front, so the second key's value is tried
  // first. A key or value that cannot be read is passed over.
  for (const char* key : {"SOFTWARE\\WOW6432Node\\Microsoft\\Games\\Age of Empires\\1.00",
                          "SOFTWARE\\Microsoft\\Games\\Age of Empires\\1.00"}) {
    if (auto v = platform::registryString(platform::Hive::LocalMachine, key, "EXE Path")) {
      dirs.insert(dirs.begin(), *v);
    }
  }
  return dirs;
}

Status SetCompatLayers(const std::string& path, const std::string& layers) {
  if (layers.empty()) return platform::deleteRegistryValue(platform::Hive::CurrentUser, kLayersKey, path);
  return platform::setRegistryString(platform::Hive::CurrentUser, kLayersKey, path, layers);
}

WineDirectPlay wineDirectPlay(const std::string&) { return {false, "không dùng Wine trên Windows"}; }

}  // namespace vln::game
