// Version parsing never crashes, and what it accepts behaves like a version:
// its own printed form parses back to it, and the order is consistent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto v = vln::version::Parse(text);
  if (!v) {
    const std::string& msg = v.error().text();
    if (msg != "empty version" && msg.rfind("invalid version \"", 0) != 0) std::abort();
    return 0;
  }
  if (v->Major < 0 || v->Minor < 0 || v->Patch < 0) std::abort();
  std::string printed = std::to_string(v->Major) + "." + std::to_string(v->Minor) + "." + std::to_string(v->Patch);
  auto again = vln::version::Parse(printed);
  if (!again || !(*again == *v)) std::abort();
  if (v->Compare(*again) != 0 || v->Less(*again)) std::abort();
  // The free function agrees with the method, in both directions.
  vln::version::V next{v->Major, v->Minor, v->Patch};
  if (next.Patch < INT64_MAX) {
    next.Patch++;
    std::string nextText = std::to_string(next.Major) + "." + std::to_string(next.Minor) + "." + std::to_string(next.Patch);
    if (!vln::version::Less(text, nextText) || vln::version::Less(nextText, text)) std::abort();
  }
  return 0;
}
