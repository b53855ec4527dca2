// A catalogue of providers the interactive set-up offers (validation methods, deployment
// targets): a display name, an example configuration and a note per provider key.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace quillon::core {

struct ProviderUsage {
  std::string name;
  // Compact JSON, "provider" first, then the settings in their listed order. Its keys are the
  // keys a configuration for this provider must carry.
  std::string example;
  std::string extra;  // note shown under the example; mostly empty
};

using ProviderList = std::map<std::string, ProviderUsage>;

struct CatalogueEntry {
  const char* key;
  const char* name;
  std::initializer_list<const char*> settings;
  const char* extra;
};

// Builds the catalogue. Every example value is empty except those `defaults` names (the SSH
// target's "mode" is "password"); the order is kept, which the sorted JSON writer would not do.
ProviderList BuildCatalogue(std::initializer_list<CatalogueEntry> entries,
                            const std::map<std::string_view, std::string_view>& defaults = {});

}  // namespace quillon::core
