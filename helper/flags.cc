#include "helper/flags.h"

#include <limits>
#include <optional>

#include "helper/text.h"

namespace vln::helper {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Underscores only between digits (a base prefix counts as a digit).
bool underscoresOk(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = lower(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class NumError { kNone, kSyntax, kRange };

// An unsigned number in C-like notation: 0x/0o/0b prefixes, a leading 0 for
// octal, underscores between digits.
NumError parseUnsigned(std::string_view s, uint64_t max, uint64_t& out) {
  if (s.empty()) return NumError::kSyntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
      base = lower(s[1]) == 'b' ? 2 : lower(s[1]) == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
      if (s.empty()) {
        out = 0;
        return NumError::kNone;
      }
    }
  }
  bool underscores = false;
  bool range = false;
  uint64_t n = 0;
  for (char ch : s) {
    const char c = lower(ch);
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return NumError::kSyntax;
    }
    if (d >= base) return NumError::kSyntax;
    if (range) continue;
    if (n > (max - d) / base) {
      range = true;
      continue;
    }
    n = n * base + d;
  }
  if (underscores && !underscoresOk(whole)) return NumError::kSyntax;
  if (range) return NumError::kRange;
  out = n;
  return NumError::kNone;
}

NumError parseSigned(std::string_view s, int32_t& out) {
  if (s.empty()) return NumError::kSyntax;
  bool negative = false;
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t n = 0;
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  NumError err = parseUnsigned(digits, std::numeric_limits<uint64_t>::max(), n);
  if (err == NumError::kNone && n > limit) err = NumError::kRange;
  if (err != NumError::kNone) return err;
  out = negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
  return NumError::kNone;
}

}  // namespace

void FlagSet::text(const std::string& name, std::string def, std::string usage) {
  flags_[name] = Flag{def, quote(def), std::move(usage)};
}

void FlagSet::integer(const std::string& name, int32_t def, std::string usage) {
  flags_[name] = Flag{def, std::to_string(def), std::move(usage)};
}

void FlagSet::unsignedInteger(const std::string& name, uint32_t def, std::string usage) {
  flags_[name] = Flag{def, std::to_string(def), std::move(usage)};
}

const std::string& FlagSet::textValue(const std::string& name) const {
  return std::get<std::string>(flags_.at(name).value);
}
int32_t FlagSet::intValue(const std::string& name) const { return std::get<int32_t>(flags_.at(name).value); }
uint32_t FlagSet::uintValue(const std::string& name) const { return std::get<uint32_t>(flags_.at(name).value); }

std::string FlagSet::usage() const {
  std::string out = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    const char* kind = std::holds_alternative<std::string>(flag.value) ? "string"
                       : std::holds_alternative<int32_t>(flag.value) ? "int"
                                                                      : "uint";
    line += " ";
    line += kind;
    line += "\n    \t";
    for (char c : flag.usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    const bool zero = std::holds_alternative<std::string>(flag.value) ? flag.def == "\"\"" : flag.def == "0";
    if (!zero) line += " (default " + flag.def + ")";
    out += line + "\n";
  }
  return out;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args, std::string& diag) {
  const auto failWith = [&](const std::string& err) {
    diag = err + "\n" + usage();
    return Outcome::kError;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + s);
    ++i;
    std::optional<std::string> value;
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        diag = usage();
        return Outcome::kHelp;
      }
      return failWith("flag provided but not defined: -" + name);
    }
    if (!value && i < args.size()) value = args[i++];
    if (!value) return failWith("flag needs an argument: -" + name);
    Flag& flag = it->second;
    NumError err = NumError::kNone;
    if (std::holds_alternative<std::string>(flag.value)) {
      flag.value = *value;
    } else if (std::holds_alternative<int32_t>(flag.value)) {
      int32_t n = 0;
      err = parseSigned(*value, n);
      if (err == NumError::kNone) flag.value = n;
    } else {
      uint64_t n = 0;
      err = parseUnsigned(*value, std::numeric_limits<uint32_t>::max(), n);
      if (err == NumError::kNone) flag.value = static_cast<uint32_t>(n);
    }
    if (err != NumError::kNone) {
      return failWith("invalid value " + quote(*value) + " for flag -" + name + ": " +
                      (err == NumError::kRange ? "value out of range" : "parse error"));
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

}  // namespace vln::helper
