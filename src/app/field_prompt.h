// The set-up at a terminal: a person may type the key or display name of a catalogue entry
// instead of a whole JSON object, and is then asked for that entry's fields one by one, the
// credentials without echo.
#pragma once

#include <istream>
#include <optional>
#include <string>

#include "core/provider_catalogue.h"

namespace quillon::app {

// Whether `in` is the program's standard input and that is a terminal.
bool IsTerminalInput(const std::istream& in);

// `line` itself unless it names an entry of `catalogue` (by key or display name, blanks around it
// ignored). For a named entry: asks each field of its example in the example's order (on
// standard output; a credential is read with echo off) and returns the JSON object of the
// answers, "provider" included. An empty answer takes the example's value. nullopt when `in`
// ends before every field has an answer.
std::optional<std::string> ExpandProviderName(std::string line, const core::ProviderList& catalogue,
                                              std::istream& in);

}  // namespace quillon::app
