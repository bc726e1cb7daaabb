#include "songs.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace vln::devserver {

namespace {

constexpr int kRate = 22050;

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// notes: semitones above A3 (220 Hz), -100 for a rest; each lasts beat
// seconds with a short attack and a decay so notes do not click.
std::string tune(const std::vector<int>& notes, double beat) {
  const auto perNote = static_cast<size_t>(beat * kRate);
  const size_t samples = perNote * notes.size();
  std::string out;
  out.reserve(44 + samples * 2);
  out += "RIFF";
  put32(out, static_cast<uint32_t>(36 + samples * 2));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, kRate);
  put32(out, kRate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, static_cast<uint32_t>(samples * 2));
  for (int n : notes) {
    double freq = 220.0 * std::pow(2.0, n / 12.0);
    for (size_t i = 0; i < perNote; ++i) {
      double t = static_cast<double>(i) / kRate;
      double env = n == -100 ? 0.0 : std::min(1.0, t / 0.01) * std::exp(-3.0 * t / beat);
      // A plucked-string colour: the tone with two quieter overtones.
      double s = std::sin(2 * std::numbers::pi * freq * t) + 0.35 * std::sin(4 * std::numbers::pi * freq * t) +
                 0.15 * std::sin(6 * std::numbers::pi * freq * t);
      put16(out, static_cast<uint16_t>(static_cast<int16_t>(s * env * 9000)));
    }
  }
  return out;
}

}  // namespace

std::vector<Song> demoSongs() {
  return {
      {"Khúc khải hoàn", tune({0, 4, 7, 12, 7, 4, 0, -100, 2, 5, 9, 14, 9, 5, 2, -100, 0, 4, 7, 12, 16, 12, 7, 0}, 0.3)},
      {"Đêm trước trận", tune({0, 3, 7, 3, 8, 7, 3, -100, 0, 3, 5, 3, 2, -1, 0, -100}, 0.45)},
  };
}

}  // namespace vln::devserver
