#include "vpn/enginelog.h"

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace vln::vpn {
namespace {

// Orders the level names logrus writes; unknown names rank as info.
int rank(std::string_view level) {
  if (level == "trace" || level == "debug") return 0;
  if (level == "info") return 1;
  if (level == "warning" || level == "warn") return 2;
  if (level == "error") return 3;
  if (level == "fatal" || level == "panic") return 4;
  return -1;
}

bool isJson(std::string_view line) { return !line.empty() && line.front() == '{'; }

// The value of key=value in a logrus text line: bare up to the next space,
// or quoted with backslash escapes. Keys are found at the start of the line
// or after a space, outside quoted values.
std::optional<std::string> textField(std::string_view line, std::string_view key) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t eq = line.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view k = line.substr(i, eq - i);
    size_t j = eq + 1;
    std::string value;
    if (j < line.size() && line[j] == '"') {
      ++j;
      while (j < line.size() && line[j] != '"') {
        if (line[j] == '\\' && j + 1 < line.size()) ++j;
        value += line[j++];
      }
      ++j;  // closing quote
    } else {
      size_t end = line.find(' ', j);
      if (end == std::string_view::npos) end = line.size();
      value = std::string(line.substr(j, end - j));
      j = end;
    }
    if (k == key) return value;
    i = j;
  }
  return std::nullopt;
}

// The line without its leading time="..." field.
std::string_view withoutTime(std::string_view line) {
  if (!line.starts_with("time=")) return line;
  size_t j = 5;
  if (j < line.size() && line[j] == '"') {
    j = line.find('"', j + 1);
    if (j == std::string_view::npos) return line;
    ++j;
  } else {
    j = line.find(' ', j);
    if (j == std::string_view::npos) return line;
  }
  while (j < line.size() && line[j] == ' ') ++j;
  return line.substr(j);
}

}  // namespace

std::string engineLogLevel(std::string_view line) {
  if (isJson(line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("level") && j["level"].is_string()) return j["level"].get<std::string>();
    return "";
  }
  return textField(line, "level").value_or("");
}

std::optional<std::string> engineLogText(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (rank(engineLogLevel(line)) < 2) return std::nullopt;
  if (isJson(line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    j.erase("time");
    return "nebula: " + j.dump();
  }
  return "nebula: " + std::string(withoutTime(line));
}

EngineLog::EngineLog(Sink sink) : sink_(std::move(sink)) {
  if (!sink_) sink_ = [](const std::string& text) { log::line(text); };
}

void EngineLog::feed(std::string_view bytes) {
  std::lock_guard lock(mu_);
  partial_.append(bytes);
  size_t start = 0;
  for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
    lineLocked(std::string_view(partial_).substr(start, nl - start));
  }
  partial_.erase(0, start);
  // A line without end is not allowed to grow without bound.
  if (partial_.size() > 64 * 1024) {
    lineLocked(partial_);
    partial_.clear();
  }
}

void EngineLog::flush() {
  std::lock_guard lock(mu_);
  if (!partial_.empty()) lineLocked(partial_);
  partial_.clear();
}

std::string EngineLog::lastError() const {
  std::lock_guard lock(mu_);
  return lastError_;
}

void EngineLog::lineLocked(std::string_view line) {
  auto text = engineLogText(line);
  if (!text) return;
  if (rank(engineLogLevel(line)) >= 3) {
    std::string msg;
    if (isJson(line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.contains("msg") && j["msg"].is_string()) msg = j["msg"].get<std::string>();
      if (j.contains("error") && j["error"].is_string()) msg += (msg.empty() ? "" : ": ") + j["error"].get<std::string>();
    } else {
      msg = textField(line, "msg").value_or("");
      if (auto e = textField(line, "error")) msg += (msg.empty() ? "" : ": ") + *e;
    }
    lastError_ = msg.empty() ? std::string(withoutTime(line)) : msg;
  }
  sink_(*text);
}

}  // namespace vln::vpn
