// The validation methods the interactive set-up offers, with an empty example configuration each.
#pragma once

#include "core/provider_catalogue.h"

namespace quillon::issue {

using core::ProviderList;
using core::ProviderUsage;

// The 11 entries, built once.
const ProviderList& ApplyProviderList();

}  // namespace quillon::issue
