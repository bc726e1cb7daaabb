// The Wintun library, which the engine's Windows adapter loads from a fixed
// place beside the program: the client carries it and puts it there before
// every join and for the system check.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vln::vpn::nebula {

// dist\windows\wintun\bin\amd64\wintun.dll below the program's folder.
std::filesystem::path wintunPath(const std::filesystem::path& programDir);

// Makes sure the file at wintunPath(programDir) holds exactly library:
// nothing is written when it already does; otherwise the folders are made
// (0755) and the file written (0644). An empty library (a build that
// carries none) is an error of its own.
vln::Status installWintun(const std::filesystem::path& programDir, std::string_view library);

// The library this program carries: the file given to the Windows build as
// VLN_WINTUN_DLL, empty without one. Windows builds only.
std::string_view wintunLibrary();

}  // namespace vln::vpn::nebula
