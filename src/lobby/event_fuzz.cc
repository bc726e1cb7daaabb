// The helper's output lines reach parseEvent as they come. No line may
// crash it; an event it reads is written back as a line that reads the
// same; and its log description keeps within the cut: the event's own
// texts, and of a lobby message's data at most kDescribedData bytes plus
// the length, cut on a character boundary so the log stays UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/quote.h"
#include "lobby/launch.h"

namespace {

using vln::lobby::Event;

[[noreturn]] void broken(const char* what, std::string_view line, const std::string& detail) {
  std::fprintf(stderr, "lobby event: %s\nline: %.*s\ngot: %s\n", what, static_cast<int>(line.size()), line.data(),
               detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vln::lobby;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto e = parseEvent(line);
  if (!e) return 0;

  // Written back as the helper would write it, the event reads the same.
  vln::Json j = vln::Json::object();
  j["event"] = e->Event;
  j["message"] = e->Message;
  j["pid"] = e->PID;
  if (e->Data) j["data"] = vln::Json{{"flags", e->Data->Flags}, {"data", e->Data->Data}};
  auto again = parseEvent(vln::dumpJson(j));
  if (!again || !(*again == *e)) broken("does not read back", line, vln::dumpJson(j));

  std::string d = describe(*e);
  std::string head = "{Event:" + e->Event + " Message:" + e->Message + " PID:" + std::to_string(e->PID) + " Data:";
  if (!d.starts_with(head) || !d.ends_with("}")) broken("description's frame", line, d);
  std::string rest = d.substr(head.size(), d.size() - head.size() - 1);
  if (!e->Data) {
    if (rest != "<nil>") broken("description without data", line, d);
  } else {
    std::string flags = "&{Flags:" + std::to_string(e->Data->Flags) + " Data:";
    if (!rest.starts_with(flags) || !rest.ends_with("}")) broken("description of the message", line, d);
    std::string text = rest.substr(flags.size(), rest.size() - flags.size() - 1);
    const std::string& full = e->Data->Data;
    if (full.size() <= kDescribedData) {
      if (text != full) broken("short data not kept whole", line, d);
    } else {
      std::string tail = "…(" + std::to_string(full.size()) + " chars)";
      if (!text.ends_with(tail)) broken("long data without its length", line, d);
      std::string kept = text.substr(0, text.size() - tail.size());
      if (kept.size() > kDescribedData || !full.starts_with(kept)) broken("long data not cut to its start", line, d);
      // At most one character's bytes short of the cut.
      if (kept.size() + 3 < kDescribedData) broken("long data cut too short", line, d);
    }
  }
  if (!vln::validUtf8(d)) broken("description is not UTF-8", line, d);
  return 0;
}
