#include "probe/wire.h"

namespace vln::probe {
namespace {
constexpr uint8_t kMagic[4] = {'V', 'L', 'N', 'P'};
}

std::array<uint8_t, kDatagramSize> encode(const Datagram& d) {
  return {kMagic[0], kMagic[1], kMagic[2], kMagic[3], d.kind, uint8_t(d.seq >> 24), uint8_t(d.seq >> 16),
          uint8_t(d.seq >> 8), uint8_t(d.seq)};
}

std::optional<Datagram> decode(const uint8_t* data, size_t n) {
  if (n != kDatagramSize) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    if (data[i] != kMagic[i]) return std::nullopt;
  }
  Datagram d;
  d.kind = data[4];
  d.seq = uint32_t(data[5]) << 24 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 8 | uint32_t(data[8]);
  return d;
}

}  // namespace vln::probe
