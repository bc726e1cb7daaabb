// The probe datagram decoder and the peer address parser never crash on
// any input. A datagram that decodes encodes back to the same nine bytes;
// an address that parses prints a text that parses back to it, and that
// text is its own canonical form.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "probe/addr.h"
#include "probe/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vln::probe;
  if (auto d = decode(data, size)) {
    if (size != kDatagramSize) std::abort();
    auto again = encode(*d);
    if (std::memcmp(again.data(), data, kDatagramSize) != 0) std::abort();
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto a = parseAddr(text)) {
    std::string printed = a->text();
    auto back = parseAddr(printed);
    if (!back || !(*back == *a) || back->text() != printed) std::abort();
    if (a->v4 && !std::all_of(a->bytes.begin() + 4, a->bytes.end(), [](uint8_t b) { return b == 0; })) std::abort();
  }
  return 0;
}
