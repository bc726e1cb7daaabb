// Hexadecimal (lower case) and standard Base64 with padding.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vln {

std::string hexEncode(std::string_view bytes);
// Accepts upper and lower case; an odd length or a non-hex character fails.
Result<std::string> hexDecode(std::string_view text);

std::string base64Encode(std::string_view bytes);
// Standard alphabet, padding required; line feeds and carriage returns are
// skipped (as in wrapped PEM bodies); anything else outside the alphabet fails.
Result<std::string> base64Decode(std::string_view text);

}  // namespace vln
