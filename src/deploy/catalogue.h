// The deploy catalogue: the targets the interactive set-up offers, each with a display name, an
// example configuration (whose keys are the keys a configuration for it must carry) and a note.
#pragma once

#include "core/provider_catalogue.h"

namespace quillon::deploy {

using core::ProviderList;
using core::ProviderUsage;

// The 19 entries, built on the first call (start-up makes that call) and read-only afterwards.
const ProviderList& DeployProviderList();

}  // namespace quillon::deploy
