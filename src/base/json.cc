#include "base/json.h"

#include <fmt/format.h>

namespace vln {

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what());
  }
}

std::string dumpJson(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string jsonTypeName(const Json& j) {
  if (j.is_number()) return "number";
  return j.type_name();
}

Result<Time> timeFromJson(const Json& j) {
  if (!j.is_string()) return fail(fmt::format("time: cannot read {} as RFC 3339 text", jsonTypeName(j)));
  return parseRFC3339(j.get_ref<const std::string&>());
}

}  // namespace vln
