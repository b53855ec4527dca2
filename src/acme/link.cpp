/*
 * Extracts link targets by running one pattern over each Link header value, so several entries
 * sharing a value can each match.
 */
#include "acme/link.h"

#include <regex>

namespace quillon::acme {

std::vector<std::string> GetLinks(const net::Headers& headers, std::string_view relation) {
  // Group 1 is the URL, group 2 the rel text. Compiled once, on first use.
  static const std::regex kPattern(R"re(<(.+?)>(?:;[^;]+)*?;\s*rel="(.+?)")re");
  std::vector<std::string> links;
  for (const std::string& value : headers.GetAll("Link")) {
    for (auto it = std::sregex_iterator(value.begin(), value.end(), kPattern);
         it != std::sregex_iterator(); ++it) {
      if ((*it)[2].str() == relation) links.push_back((*it)[1].str());
    }
  }
  return links;
}

}  // namespace quillon::acme
