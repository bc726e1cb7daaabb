#include "helper/event.h"

namespace vln::helper {

std::string eventLine(const Event& e) {
  nlohmann::ordered_json j;
  j["event"] = e.event;
  if (!e.message.empty()) j["message"] = e.message;
  if (e.pid != 0) j["pid"] = e.pid;
  if (e.data) j["data"] = *e.data;
  std::string line = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line += '\n';
  return line;
}

}  // namespace vln::helper
