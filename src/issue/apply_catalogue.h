// The validation methods: the 11 the interactive set-up offers, with an empty example
// configuration each, and the rows of every other key the factory serves.
#pragma once

#include "core/provider_catalogue.h"

namespace quillon::issue {

using core::ProviderList;
using core::ProviderUsage;

// The 11 entries the set-up offers, built once.
const ProviderList& ApplyProviderList();

// Every key an apply configuration may name ("local" and each key of the factory), with the
// settings a configuration for it must carry.
const ProviderList& ServedApplyProviders();

}  // namespace quillon::issue
