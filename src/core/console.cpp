#include "core/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/progress.h"
#include "core/secret_values.h"

namespace quillon::core {

bool ColourEnabled() {
  static const bool enabled = [] {
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) == 1 && (no_colour == nullptr || no_colour[0] == '\0') &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
  }();
  return enabled;
}

std::string Colourise(Colour colour, std::string_view text) {
  if (!ColourEnabled()) return std::string(text);
  std::string out = "\x1b[" + std::to_string(static_cast<int>(colour)) + "m";
  out += text;
  out += "\x1b[0m";
  return out;
}

void PrintLine(std::string_view text) {
  // A secret of the run that a service echoed into an error text is masked here at the latest.
  const std::string shown = MaskSecretValues(text);
  const progress::ConsoleOutput output;  // never on the same line as a wait's status
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
}

void PrintLine(Colour colour, std::string_view text) { PrintLine(Colourise(colour, text)); }

}  // namespace quillon::core
