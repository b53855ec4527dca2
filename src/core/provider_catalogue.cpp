#include "core/provider_catalogue.h"

namespace quillon::core {

ProviderList BuildCatalogue(std::initializer_list<CatalogueEntry> entries,
                            const std::map<std::string_view, std::string_view>& defaults,
                            Rows which) {
  ProviderList list;
  for (const CatalogueEntry& e : entries) {
    if (which == Rows::kOffered && !e.offered) continue;
    std::string example = "{\"provider\":\"" + std::string(e.key) + "\"";
    ProviderUsage usage;
    usage.name = e.name;
    usage.extra = e.extra;
    for (const std::string_view setting : e.settings) {
      const auto value = defaults.find(setting);
      example += ",\"" + std::string(setting) + "\":\"" +
                 std::string(value != defaults.end() ? value->second : "") + "\"";
      usage.settings.emplace_back(setting);
    }
    usage.example = example + "}";
    for (const FieldShape& shape : e.shapes) usage.shapes.emplace(shape.field, shape.shape);
    list[e.key] = std::move(usage);
  }
  return list;
}

}  // namespace quillon::core
