// A catalogue of providers (validation methods, deployment targets): a display name, an example
// configuration and a note per provider key. Each key has one row; the rows the interactive set-up
// offers make its catalogue, and all rows together say what a configuration for any key served
// must hold.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::core {

// How the value of a setting is checked. Most settings are texts; the webhook and plugin
// targets read a few settings of other shapes.
enum class ValueShape {
  kText,          // a text; null reads as the empty text
  kNonEmptyText,  // a text that is not empty (what names a program to run)
  kFlag,          // a boolean, a number or a text
  kObjectText,    // a text that holds a JSON object
  kObjectOrText,  // a JSON object, or a text that holds one
};

struct FieldShape {
  const char* field;
  ValueShape shape;
};

struct ProviderUsage {
  std::string name;
  // Compact JSON, "provider" first, then the settings in their listed order. Its keys are the
  // keys a configuration for this provider must carry.
  std::string example;
  std::string extra;  // note shown under the example; mostly empty
  // The example's settings (without "provider") in their listed order.
  std::vector<std::string> settings;
  // Settings that are not plain texts; a setting not named here is a text.
  std::map<std::string, ValueShape, std::less<>> shapes;

  ValueShape ShapeOf(std::string_view setting) const {
    const auto it = shapes.find(setting);
    return it == shapes.end() ? ValueShape::kText : it->second;
  }
};

using ProviderList = std::map<std::string, ProviderUsage>;

struct CatalogueEntry {
  const char* key;
  const char* name;
  std::initializer_list<const char*> settings;  // the required settings, in example order
  const char* extra;
  // Offered by the interactive set-up. A key served but not offered is configured with
  // "quillon config".
  bool offered = true;
  std::initializer_list<FieldShape> shapes = {};
};

enum class Rows { kOffered, kAll };

// Builds the catalogue from the rows `which` selects. Every example value is empty except those
// `defaults` names (the SSH target's "mode" is "password"); the order is kept, which the sorted
// JSON writer would not do.
ProviderList BuildCatalogue(std::initializer_list<CatalogueEntry> entries,
                            const std::map<std::string_view, std::string_view>& defaults = {},
                            Rows which = Rows::kOffered);

}  // namespace quillon::core
