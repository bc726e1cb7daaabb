// Small texts of the helper: Go-style quoting of a command in error texts,
// the elapsed-time form of "enum", and program names compared without
// regard to letter case.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vln::helper {

// The text in double quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8.
std::string quote(std::string_view s);

// d rounded to whole milliseconds: "0s", "850ms", "1.25s", "1m2.5s",
// "1h0m0.001s".
std::string durationText(std::chrono::nanoseconds d);

// Equal ignoring letter case (ASCII and the Latin letters with accents,
// Vietnamese ones included); other bytes must match exactly.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace vln::helper
