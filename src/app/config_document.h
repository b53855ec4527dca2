// A whole apply or deployment configuration given as one JSON document ("quillon config"): every
// entry checked against the row of its key, every problem found at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quillon::app {

struct CheckedDocument {
  // What is stored when there are no problems: texts as the set-up stores them (null reads as
  // the empty text), the other shapes as given.
  core::Json config;
  // One line per problem, naming the domain or the entry number and the field.
  std::vector<std::string> problems;
};

// An object mapping every domain of the order, and no other, to its provider configuration.
CheckedDocument CheckApplyDocument(std::string_view text, const std::vector<std::string>& domains);

// An array of 1 to 20 target configurations.
CheckedDocument CheckDeployDocument(std::string_view text);

}  // namespace quillon::app
