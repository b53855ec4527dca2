#include "core/provider_catalogue.h"

namespace quillon::core {

ProviderList BuildCatalogue(std::initializer_list<CatalogueEntry> entries,
                            const std::map<std::string_view, std::string_view>& defaults) {
  ProviderList list;
  for (const CatalogueEntry& e : entries) {
    std::string example = "{\"provider\":\"" + std::string(e.key) + "\"";
    for (const std::string_view setting : e.settings) {
      const auto value = defaults.find(setting);
      example += ",\"" + std::string(setting) + "\":\"" +
                 std::string(value != defaults.end() ? value->second : "") + "\"";
    }
    list[e.key] = {e.name, example + "}", e.extra};
  }
  return list;
}

}  // namespace quillon::core
