// One line of the interactive set-up: a JSON object of texts naming a provider of a catalogue and
// holding every field of that provider's example.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/provider_catalogue.h"

namespace quillon::app {

using ProviderConfig = std::map<std::string, std::string>;

// A JSON decoder's message without the piece of input it quotes: configurations hold secrets.
std::string DecoderMessage(const core::Error& error);

// The line's configuration when `catalogue` accepts it; otherwise nullopt, after every reason for
// refusing it was printed in red.
std::optional<ProviderConfig> CheckProviderLine(const std::string& line,
                                                const core::ProviderList& catalogue);

}  // namespace quillon::app
