// The line protocol between the Linux client and the ping box's program in
// the game's Wine prefix ("vln-lobby overlay"): the client writes one
// command per line on the program's standard input, the program answers
// each with one line on its standard output, in order.
//
//   find <path as Wine names it>   ok <window>    (0: no game window)
//   visible <window>               ok 1 | ok 0
//   start <0|1>                    ok | error <text>  (1: only while the game
//                                                  window is in the foreground)
//   follow <window>                ok             (the window the box follows)
//   lines <JSON array>             ok             ([{"name","text","level"}])
//   close                          ok             (the box ends; the program stays)
//   send <window> <text>           ok | later ErrChatBoxHidden
//                                     | later ErrPlayerTyping | error <text>
//
// Windows are the numbers of their handles. "later" names one of the two
// "not now" errors, which the client turns back into ErrChatBoxHidden and
// ErrPlayerTyping so its callers compare them by identity. An unknown or
// malformed command gets "error <text>". The end of the input ends the
// program (closing the box first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ingame/ingame.h"

namespace vln::ingame::remote {

// A command line split at its first space: verb and the rest.
struct Command {
  std::string verb;
  std::string arg;
};
Command parseCommand(std::string_view line);

// A window number as the protocol writes it; nothing for anything but a
// plain decimal number.
std::optional<uint64_t> parseWindow(std::string_view text);

// The lines as one JSON line, and back (nothing when malformed). Texts that
// are not valid UTF-8 are written with replacement characters.
std::string encodeLines(const std::vector<Line>& lines);
std::optional<std::vector<Line>> decodeLines(std::string_view json);

// The answer line for a result: "ok", "ok <value>", "later <name>" for
// ErrChatBoxHidden and ErrPlayerTyping, else "error <text>" (a line feed in
// the text becomes a space).
std::string answer(const Status& st, std::string_view value = {});

// An answer line read back: the value after "ok" ("" without one), the two
// "not now" errors by identity, the program's error text, or an error for
// a line that is no answer.
Result<std::string> parseAnswer(std::string_view line);

}  // namespace vln::ingame::remote
