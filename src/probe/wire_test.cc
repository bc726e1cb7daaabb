#include "probe/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vln::probe {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ProbeWire, EncodesMagicKindAndBigEndianSequence) {
  EXPECT_EQ(encode({kProbe, 0x01020304}), (std::array<uint8_t, 9>{'V', 'L', 'N', 'P', 1, 1, 2, 3, 4}));
  EXPECT_EQ(encode({kAnswer, 4294967295u}), (std::array<uint8_t, 9>{'V', 'L', 'N', 'P', 2, 255, 255, 255, 255}));
  EXPECT_EQ(encode({kProbe, 0}), (std::array<uint8_t, 9>{'V', 'L', 'N', 'P', 1, 0, 0, 0, 0}));
}

TEST(ProbeWire, DecodesOnlyNineBytesWithTheMagic) {
  struct Case {
    std::vector<uint8_t> in;
    std::optional<Datagram> want;
  };
  const Case cases[] = {
      {bytes(std::string("VLNP\x01\x00\x00\x00\x2a", 9)), Datagram{kProbe, 42}},
      {bytes(std::string("VLNP\x02\xff\xff\xff\xff", 9)), Datagram{kAnswer, 4294967295u}},
      {bytes(std::string("VLNP\x02\x80\x00\x00\x01", 9)), Datagram{kAnswer, 0x80000001u}},
      // Another kind decodes as found; the monitor ignores it.
      {bytes(std::string("VLNP\x07\x00\x00\x00\x01", 9)), Datagram{7, 1}},
      {bytes(std::string("VLNP\x01\x00\x00\x00\x2a\x00", 10)), std::nullopt},
      {bytes(std::string("VLNP\x01\x00\x00\x00", 8)), std::nullopt},
      {bytes(std::string("VLNQ\x01\x00\x00\x00\x2a", 9)), std::nullopt},
      {bytes(std::string("vlnp\x01\x00\x00\x00\x2a", 9)), std::nullopt},
      {bytes(std::string("\0LNP\x01\x00\x00\x00\x2a", 9)), std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.in.data(), c.in.size()), c.want)
        << std::string(c.in.begin(), c.in.end()) << " (" << c.in.size() << " bytes)";
  }
}

TEST(ProbeWire, RoundTrips) {
  for (uint32_t seq : {0u, 1u, 255u, 256u, 65536u, 0x7fffffffu, 4294967295u}) {
    for (uint8_t kind : {kProbe, kAnswer}) {
      auto b = encode({kind, seq});
      EXPECT_EQ(decode(b.data(), b.size()), (Datagram{kind, seq}));
    }
  }
}

}  // namespace
}  // namespace vln::probe
