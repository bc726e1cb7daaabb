// The settings file is read at every start, whatever a crash, an older
// version or the user left in it. Any bytes read as JSON never crash the
// reader, and the record it keeps (the store keeps what decodes, even
// beside an error) is written as a file that reads back to the same record
// without an error and is written again byte for byte the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "config/config.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "settings: %s\nfirst:  %s\nsecond: %s\n", what, first.c_str(), second.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vln;
  auto j = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j) return 0;
  config::Config c;
  Status st = config::fromJson(*j, c);
  if (!j->is_object() && !j->is_null() && st) broken("a non-object read without error", j->dump(), "");

  // As Store writes it.
  std::string text = dumpJson(config::toJson(c), 2);
  auto back = parseJson(text);
  if (!back) broken("written file is no JSON", text, back.error().text());
  config::Config c2;
  if (Status st2 = config::fromJson(*back, c2); !st2) broken("written file reads with an error", text, st2.error().text());
  if (!(c2 == c)) broken("record changed through the file", text, dumpJson(config::toJson(c2), 2));
  std::string text2 = dumpJson(config::toJson(c2), 2);
  if (text2 != text) broken("file changed on the second write", text, text2);

  // A file the reader took without error loses nothing it understood:
  // every known key with a value other than its zero comes back.
  if (st && j->is_object()) {
    for (const auto& [key, value] : j->items()) {
      if (!back->contains(key)) {
        bool zero = value.is_null() || (value.is_string() && value.get<std::string>().empty()) ||
                    (value.is_boolean() && !value.get<bool>()) || (value.is_object() && value.empty());
        bool known = key == "server_url" || key == "username" || key == "token_enc" || key == "game_dir" ||
                     key == "applied_manifest" || key == "install_id" || key == "hide_ping_overlay" ||
                     key == "no_ping_chat";
        if (known && !zero) broken("a setting was lost", j->dump(), text);
      }
    }
  }
  return 0;
}
