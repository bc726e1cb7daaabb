// What a player reads when a room's game could not be started: the lobby
// helper reports its failures in its own words (DirectPlay's failure codes
// among them, "DirectPlay lỗi 0x887703F2"), which say nothing to a player.
// Each becomes one Vietnamese sentence saying what to do; the helper's own
// text, with the DirectPlay name of its code, stays for client.log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vln::lobby {

struct Failure {
  // For the page: one sentence, what to do.
  std::string sentence;
  // For the log: the DirectPlay (or COM) name of the code, e.g.
  // "DPERR_CANTCREATEPROCESS"; "" when the text carries no code we know.
  std::string meaning;
};

// The failure behind a helper's "error" message (or the helper run's own
// error, such as its exit status).
Failure explainFailure(std::string_view helperMessage);

// The code in "DirectPlay lỗi 0x%08X", if the text holds one.
std::optional<uint32_t> directPlayCode(std::string_view text);

// The dplay.h name of a DirectPlay or COM failure code; "" for others.
std::string_view directPlayName(uint32_t code);

}  // namespace vln::lobby
