// The demo song list's music: short tunes synthesised at the first start
// (no recordings ship with the dev server), as 16-bit mono PCM WAV files
// that the page's audio element plays.
#pragma once

#include <string>
#include <vector>

namespace vln::devserver {

struct Song {
  std::string title;
  std::string wav;  // the whole file
};

std::vector<Song> demoSongs();

}  // namespace vln::devserver
