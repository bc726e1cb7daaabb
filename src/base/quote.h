// Double-quoted, escaped text for error messages, in the style of Go's %q:
// quote("1.x") is "\"1.x\"". Control characters and invalid UTF-8 bytes are
// escaped, printable characters of any script stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace vln {

std::string quote(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view text);

}  // namespace vln
