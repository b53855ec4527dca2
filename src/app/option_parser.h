// The single-dash option parser of the commands: "-reset", "--reset", "-reset=false",
// "-proxy URL", "-proxy=URL". Parsing stops at the first argument that is not an option or after
// "--"; "-h" and "-help" ask for the option list.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::app {

struct OptionSpec {
  enum class Kind { kBool, kText };
  std::string name;
  Kind kind = Kind::kBool;
  std::string usage;
};

struct ParsedOptions {
  enum class Outcome { kOk, kHelp, kError };
  Outcome outcome = Outcome::kOk;
  std::map<std::string, bool> flags;
  std::map<std::string, std::string> texts;
  std::string message;  // for standard error: the error line (if any) and the option list

  bool Flag(const std::string& name) const {
    const auto it = flags.find(name);
    return it != flags.end() && it->second;
  }
  std::string Text(const std::string& name) const {
    const auto it = texts.find(name);
    return it == texts.end() ? "" : it->second;
  }
};

// "Usage of COMMAND:" and, per option in name order, "  -name[ string]" and "    \tusage".
std::string OptionUsage(std::string_view command, const std::vector<OptionSpec>& specs);

ParsedOptions ParseOptions(std::string_view command, const std::vector<OptionSpec>& specs,
                           std::span<const std::string> args);

}  // namespace quillon::app
