// Hexadecimal (lower case) and standard Base64 with padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vln {

// White space at both ends cut off: ASCII blanks and the Unicode spaces
// U+0085 and U+00A0 (console tools pad with those; user names are typed with
// them).
std::string_view trimSpace(std::string_view s);

std::string hexEncode(std::string_view bytes);
// Accepts upper and lower case; an odd length or a non-hex character fails.
Result<std::string> hexDecode(std::string_view text);

// ASCII letters compared without regard to case (header names, hex digests).
bool equalFold(std::string_view a, std::string_view b);

// Query values: letters, digits and "-_.~" stay, a blank becomes "+",
// every other byte %XX.
std::string queryEscape(std::string_view text);
// The reverse, lenient: "+" is a blank, "%41" is "A", and a malformed
// escape stays as it is.
std::string queryUnescape(std::string_view text);
// The unescaped value of the first parameter called name in a query
// ("a=1&b=x+y"); a parameter without "=" has the empty value.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

std::string base64Encode(std::string_view bytes);
// Standard alphabet, padding required; line feeds and carriage returns are
// skipped (as in wrapped PEM bodies); anything else outside the alphabet fails.
Result<std::string> base64Decode(std::string_view text);

}  // namespace vln
