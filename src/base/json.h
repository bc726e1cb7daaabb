// JSON on nlohmann's ordered_json, which keeps keys in insertion order: the
// wire and the settings file have fixed key orders. Exceptions of the
// library stop here; callers get Results.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"

namespace vln {

using Json = nlohmann::ordered_json;

// Parses one JSON value; trailing garbage is an error.
Result<Json> parseJson(std::string_view text);

// Compact (indent < 0) or indented text. Invalid UTF-8 in strings is
// replaced with U+FFFD rather than failing the whole document.
std::string dumpJson(const Json& j, int indent = -1);

// A JSON type name for error texts: "string", "number", "object", ...
std::string jsonTypeName(const Json& j);

// Timestamps on the wire: RFC 3339 texts.
inline Json timeToJson(const Time& t) { return formatRFC3339(t); }
Result<Time> timeFromJson(const Json& j);

}  // namespace vln
