// The probe datagram: the same nine bytes for a probe and its answer.
//
//   offset 0  4 bytes  "VLNP"
//   offset 4  1 byte   kind: 1 probe, 2 answer
//   offset 5  4 bytes  sequence number, big-endian, chosen by the prober
//                      and copied unchanged into the answer
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vln::probe {

inline constexpr size_t kDatagramSize = 9;
inline constexpr uint8_t kProbe = 1;
inline constexpr uint8_t kAnswer = 2;

struct Datagram {
  uint8_t kind = kProbe;
  uint32_t seq = 0;

  bool operator==(const Datagram&) const = default;
};

std::array<uint8_t, kDatagramSize> encode(const Datagram& d);

// The datagram in data, when it is exactly nine bytes and begins with the
// magic. The kind is returned as found; callers ignore kinds they do not
// know.
std::optional<Datagram> decode(const uint8_t* data, size_t n);

}  // namespace vln::probe
