// The page built into the program: the files of web/ (with the fonts from
// their npm packages) embedded at build time.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vln::shell {

std::map<std::string, std::string_view, std::less<>> builtinPageFiles();

}  // namespace vln::shell
