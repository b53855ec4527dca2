// Coloured console lines: red for failures, green for success, yellow for notices and prompts.
// Colour is used only on a terminal, with NO_COLOR unset and TERM not "dumb"; otherwise plain.
#pragma once

#include <string>
#include <string_view>

namespace quillon::core {

enum class Colour { kRed = 31, kGreen = 32, kYellow = 33 };

bool ColourEnabled();  // decided once per process, for standard output

// The text wrapped in the colour's escape sequence and the reset sequence when colour is on.
std::string Colourise(Colour colour, std::string_view text);

// Writes one line (text and newline) to standard output, with the run's secret values masked
// (core/secret_values.h).
void PrintLine(std::string_view text);
void PrintLine(Colour colour, std::string_view text);
inline void PrintRed(std::string_view text) { PrintLine(Colour::kRed, text); }
inline void PrintGreen(std::string_view text) { PrintLine(Colour::kGreen, text); }
inline void PrintYellow(std::string_view text) { PrintLine(Colour::kYellow, text); }

}  // namespace quillon::core
