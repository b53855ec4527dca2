/*
 * Collects all rows of one Resource Graph query by posting it again with each page's skip token.
 * Rows gather in one vector that the caller gets only on success: a failed call, a malformed page
 * or a repeated token drops them all.
 */
#include "cloud/azure/resource_graph.h"

#include <set>

#include "core/format.h"

namespace quillon::cloud::azure {
namespace {

constexpr char kOperation[] = "Resources";
constexpr char kApiVersion[] = "2021-03-01";
constexpr char kPath[] = "/providers/Microsoft.ResourceGraph/resources";

}  // namespace

core::Result<std::vector<core::Json>> QueryResources(const ArmClient& arm, const std::string& query,
                                                     int page_size) {
  std::vector<core::Json> rows;
  std::set<std::string> tokens_seen;
  std::string skip_token;
  for (;;) {
    core::Json options = {{"resultFormat", "objectArray"}, {"$top", page_size}};
    if (!skip_token.empty()) options["$skipToken"] = skip_token;
    auto page = arm.Call({.operation = kOperation,
                          .method = "POST",
                          .path = kPath,
                          .api_version = kApiVersion,
                          .body = core::Json{{"query", query}, {"options", options}}});
    if (!page) return core::Fail(page.error());
    const auto data = page->find("data");
    // An empty array passes this check; only a missing or non-array "data" is an error.
    if (data == page->end() || !data->is_array()) {
      return core::Fail(core::Sprintf("%s: invalid response: no data rows", kOperation));
    }
    rows.insert(rows.end(), data->begin(), data->end());
    skip_token = core::JsonText(*page, "$skipToken");
    // A page without rows ends the query even if it brings a token, so the rows gathered so far
    // are returned.
    if (skip_token.empty() || data->empty()) return rows;
    // A service that hands out the same token twice would otherwise be asked forever.
    if (!tokens_seen.insert(skip_token).second) {
      return core::Fail(
          core::Sprintf("%s: invalid response: a page repeats its skip token", kOperation));
    }
  }
}

}  // namespace quillon::cloud::azure
