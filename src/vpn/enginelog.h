// The overlay engine runs as a child process and writes its own log lines
// (logrus text, or JSON when so configured). Only its warnings and errors
// belong in our log, tagged "nebula"; debug and info lines are dropped so a
// chatty engine never floods the player's log file.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vln::vpn {

// The log level named in one engine line ("warning", "error", ...), or ""
// when the line names none.
std::string engineLogLevel(std::string_view line);

// The text to log for one engine line: "nebula: " and the line without its
// own time stamp (our log adds one), or nothing when the line is below
// warning or names no level.
std::optional<std::string> engineLogText(std::string_view line);

// Splits the engine's output into lines and passes the kept ones on. Feed
// it the bytes as they are read; safe from any thread.
class EngineLog {
 public:
  using Sink = std::function<void(const std::string&)>;
  // The sink gets each kept text; by default it is the program's log.
  explicit EngineLog(Sink sink = {});

  void feed(std::string_view bytes);
  // Ends a last line that had no line feed.
  void flush();
  // The message of the last error-level (or worse) line, for the error the
  // provider returns when the engine gives up; "" when there was none.
  std::string lastError() const;

 private:
  void lineLocked(std::string_view line);
  Sink sink_;
  mutable std::mutex mu_;
  std::string partial_;
  std::string lastError_;
};

}  // namespace vln::vpn
