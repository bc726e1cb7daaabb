// The helper's command-line flags. The rules are those of the flag parser
// players' scripts and our client already speak: "-name value",
// "--name value", "-name=value"; "--" ends the flags; the first argument
// that is not a flag ends them too. A flag that is not defined, lacks its
// value or has a value of the wrong kind is an error that comes with the
// usage listing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vln::helper {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Defines a flag; the value lives in the FlagSet.
  void text(const std::string& name, std::string def, std::string usage);
  void integer(const std::string& name, int32_t def, std::string usage);
  void unsignedInteger(const std::string& name, uint32_t def, std::string usage);

  enum class Outcome {
    kOk,
    kHelp,   // -h or -help: the usage listing was written
    kError,  // the error and the usage listing were written
  };
  // Parses args (those after the command); what must be told to the user
  // goes to diag.
  Outcome parse(const std::vector<std::string>& args, std::string& diag);

  const std::string& textValue(const std::string& name) const;
  int32_t intValue(const std::string& name) const;
  uint32_t uintValue(const std::string& name) const;
  // Arguments left after the flags.
  const std::vector<std::string>& rest() const { return rest_; }

  // "Usage of <name>:" and every flag, sorted by name, with its kind,
  // description and a default that is not the zero value.
  std::string usage() const;

 private:
  struct Flag {
    std::variant<std::string, int32_t, uint32_t> value;
    std::string def;  // the default as text
    std::string usage;
  };
  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace vln::helper
