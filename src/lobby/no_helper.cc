// A build without the cross-built helper (no MinGW i686 compiler, or
// VLN_EMBED_HELPER off): HelperPath then looks beside the program.
#include "lobby/helper_path.h"

namespace vln::lobby {

std::optional<std::string_view> embeddedHelper() { return std::nullopt; }

}  // namespace vln::lobby
