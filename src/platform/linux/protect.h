// Linux token protection: AES-256-GCM under a key derived from a per-user
// random key file, the machine id and the uid. A blob made by another user,
// on another machine or with another key file does not open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vln::platform {

struct TokenSealer {
  std::filesystem::path keyFile;  // created (0600, folder 0700) on first use
  std::string machineId;
  uint32_t uid = 0;

  Result<std::string> seal(std::string_view plain) const;
  Result<std::string> open(std::string_view blob) const;

  // The key file under $XDG_DATA_HOME/LangVelmora (else
  // ~/.local/share/LangVelmora), /etc/machine-id and the real uid.
  static TokenSealer forCurrentUser();
};

}  // namespace vln::platform
