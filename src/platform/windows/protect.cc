// DPAPI for the current user: the blob is bound to this user's logon
// secrets, so a copy of the settings file read by another account (or on
// another machine) does not give the token back.
#include <windows.h>
// windows.h first: wincrypt.h relies on its types.
#include <dpapi.h>
#include <wincrypt.h>

#include <climits>

#include "platform/platform.h"

namespace vln::platform {

namespace {

enum class Direction { protect, unprotect };

Result<std::string> runDpapi(Direction dir, std::string_view in) {
  const char* fn = dir == Direction::protect ? "CryptProtectData" : "CryptUnprotectData";
  // Nothing to protect: callers store an empty token as an empty value, and
  // DPAPI would otherwise wrap zero bytes in a full blob.
  if (in.empty()) return std::string();
  if (in.size() > static_cast<size_t>(ULONG_MAX)) return fail(std::string(fn) + ": input too large");

  DATA_BLOB input{};
  input.cbData = static_cast<DWORD>(in.size());
  // DPAPI takes a non-const pointer but does not write through it.
  input.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(in.data()));
  DATA_BLOB output{};
  // UI_FORBIDDEN: the client may run without a desktop, and a prompt would
  // block the caller; a blob that needs one fails instead.
  const BOOL ok = dir == Direction::protect
                      ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
                      : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!ok) {
    const DWORD err = GetLastError();
    if (output.pbData != nullptr) LocalFree(output.pbData);
    return fail(std::string(fn) + ": error " + std::to_string(err));
  }
  std::string out(reinterpret_cast<const char*>(output.pbData), output.cbData);
  if (dir == Direction::unprotect) SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  return out;
}

}  // namespace

Result<std::string> protectData(std::string_view plain) { return runDpapi(Direction::protect, plain); }

Result<std::string> unprotectData(std::string_view blob) { return runDpapi(Direction::unprotect, blob); }

}  // namespace vln::platform
