// The deploy catalogue: the targets the interactive set-up offers, each with a display name, an
// example configuration (whose keys are the keys a configuration for it must carry) and a note;
// and the rows of the other targets the dispatcher serves.
#pragma once

#include "core/provider_catalogue.h"

namespace quillon::deploy {

using core::ProviderList;
using core::ProviderUsage;

// The 19 entries, built on the first call (start-up makes that call) and read-only afterwards.
const ProviderList& DeployProviderList();

// Every key the dispatcher serves, with the settings a configuration for it must carry and the
// shapes of the settings that are not texts.
const ProviderList& ServedDeployTargets();

}  // namespace quillon::deploy
