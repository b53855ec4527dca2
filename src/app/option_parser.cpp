/*
 * Turns a command's arguments into maps of flags and texts, steered by its option specs, and
 * renders the option list that help and error messages carry. One left-to-right pass does the
 * work, and a repeated option keeps its last value. An error ends the pass and comes back in the
 * result; nothing is printed here.
 */
#include "app/option_parser.h"

#include <algorithm>
#include <optional>

#include "core/env.h"
#include "core/format.h"

namespace quillon::app {

std::string OptionUsage(std::string_view command, const std::vector<OptionSpec>& specs) {
  std::vector<const OptionSpec*> sorted;
  for (const auto& s : specs) sorted.push_back(&s);
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });
  std::string out = "Usage of " + std::string(command) + ":\n";
  for (const OptionSpec* s : sorted) {
    out += "  -" + s->name;
    if (s->kind == OptionSpec::Kind::kText) out += " string";
    out += "\n    \t" + s->usage + "\n";
  }
  return out;
}

ParsedOptions ParseOptions(std::string_view command, const std::vector<OptionSpec>& specs,
                           std::span<const std::string> args) {
  ParsedOptions result;
  // Each declared option starts with an entry, so one that is not given reads as false or as the
  // empty text.
  for (const auto& s : specs) {
    if (s.kind == OptionSpec::Kind::kBool) result.flags[s.name] = false;
    if (s.kind == OptionSpec::Kind::kText) result.texts[s.name] = "";
  }
  const auto fail = [&](std::string line) {
    result.outcome = ParsedOptions::Outcome::kError;
    result.message = line + "\n" + OptionUsage(command, specs);
    return result;
  };

  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    ++i;
    std::optional<std::string> value;
    // "-proxy=a=b" splits at the first '=' into "proxy" and "a=b"; "-proxy=" gives an empty value,
    // which still counts as given.
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto spec = std::find_if(specs.begin(), specs.end(),
                                   [&](const OptionSpec& s) { return s.name == name; });
    // Help is considered only after the specs, so a command may declare its own "h" or "help".
    if (spec == specs.end()) {
      if (name == "help" || name == "h") {
        result.outcome = ParsedOptions::Outcome::kHelp;
        result.message = OptionUsage(command, specs);
        return result;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (spec->kind == OptionSpec::Kind::kBool) {
      // A flag takes a value only after '=': in "-reset false" the flag becomes true and parsing
      // stops at "false".
      if (!value) {
        result.flags[name] = true;
      } else if (const auto b = core::ParseBool(*value)) {
        result.flags[name] = *b;
      } else {
        return fail(core::Sprintf("invalid boolean value %q for -%s: parse error", *value, name));
      }
      continue;
    }
    // The next argument is taken whatever it looks like: "-proxy -reset" stores "-reset" as the
    // proxy text.
    if (!value && i < args.size()) value = args[i++];
    if (!value) return fail("flag needs an argument: -" + name);
    result.texts[name] = *value;
  }
  return result;
}

}  // namespace quillon::app
