// libFuzzer entry point for the wire records: whatever the server (or a
// man in the middle) sends must never crash the reader, and whatever a
// record reads must be written in a form that reads back to the same text.
// Built only by the fuzz build (clang -fsanitize=fuzzer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/records.h"

namespace {

using namespace vln;
using namespace vln::protocol;

[[noreturn]] void mismatch(const char* record, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "%s: written text changed after reading it back\nfirst:  %s\nsecond: %s\n", record, first.c_str(),
               second.c_str());
  std::abort();
}

// Reads the value as T. A record that read without error is written, read
// again and written again; both texts must agree. A record that read with an
// error is still written (callers keep partial records), which must not
// crash either.
template <Record T>
void check(const char* record, const Json& j) {
  T first;
  Status st = fromJson(j, first);
  std::string text = encode(first);
  if (!st) return;
  auto again = decode<T>(text);
  if (!again) mismatch(record, text, "error: " + again.error().text());
  std::string text2 = encode(*again);
  if (text2 != text) mismatch(record, text, text2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j) return 0;
  check<WSMessage>("WSMessage", *j);
  check<Bootstrap>("Bootstrap", *j);
  check<RoomsUpdate>("RoomsUpdate", *j);
  check<UIConfig>("UIConfig", *j);
  check<ErrorResponse>("ErrorResponse", *j);
  check<JoinChannelResponse>("JoinChannelResponse", *j);
  check<ChatHistory>("ChatHistory", *j);
  return 0;
}
