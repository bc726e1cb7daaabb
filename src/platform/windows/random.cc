// Windows: the system's cryptographic random source.
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <string>

#include "platform/platform.h"

namespace vln::platform {

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n - done, 1u << 30));
    NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return fail("random source: BCryptGenRandom status " + std::to_string(static_cast<long>(st)));
    done += chunk;
  }
  return out;
}

}  // namespace vln::platform
