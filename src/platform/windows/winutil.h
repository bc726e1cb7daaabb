// Small helpers of the Windows platform layer: conversions between our
// UTF-8 strings and the UTF-16 that the wide Windows calls take, the
// system's text for an error code, and environment lookups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vln::platform::win {

// UTF-8 to UTF-16. Empty when the input is not valid UTF-8 or holds a NUL
// (a NUL would silently cut the string short at the Windows call).
std::optional<std::wstring> widen(std::string_view s);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view s);

// The system's message for a Win32 error code followed by the code, e.g.
// "Access is denied. (error 5)"; "error N" when the system has no text.
std::string errorText(unsigned long code);

// The value of an environment variable; empty when it is not set.
std::wstring environmentValue(const wchar_t* name);

}  // namespace vln::platform::win
