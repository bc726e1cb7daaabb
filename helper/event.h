// The helper's output: one JSON object per line on standard output.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vln::helper {

struct Event {
  explicit Event(std::string name, std::string msg = {}, uint32_t id = 0,
                 std::optional<nlohmann::ordered_json> value = std::nullopt)
      : event(std::move(name)), message(std::move(msg)), pid(id), data(std::move(value)) {}

  std::string event;
  std::string message;  // left out when empty
  uint32_t pid = 0;     // left out when 0
  // Left out when there is none; a JSON null is written as null. Records
  // that are maps sort their keys (nlohmann::json), records that are
  // structures keep their field order (ordered_json).
  std::optional<nlohmann::ordered_json> data;
};

// The compact line for an event, ended by a line feed. Bytes that are not
// UTF-8 (a session name in the players' code page) become U+FFFD.
std::string eventLine(const Event& e);

// Where lines go: standard output in the program, a list in the tests.
using LineSink = std::function<void(const std::string& line)>;

}  // namespace vln::helper
