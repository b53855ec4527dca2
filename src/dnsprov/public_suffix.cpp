/*
 * Finds where the public suffix of a domain name begins and cuts the name there. SplitDomain gets
 * the position from libpsl and applies it to the caller's own spelling. NamesAbovePublicSuffix
 * needs only the suffix's length from that split and walks the labels itself.
 */
#include "dnsprov/public_suffix.h"

#include <libpsl.h>

#include <memory>

#include "core/ascii.h"
#include "core/format.h"

namespace quillon::dnsprov {
namespace {

// The newest list on the system (the shipped data file, or the library's built-in copy when that
// is newer), loaded once for the process.
const psl_ctx_t* List() {
  // Initialised by the first call, even when several threads arrive together. A failed load is
  // kept as null, so later calls fail too and do not try again.
  static const std::unique_ptr<psl_ctx_t, decltype(&psl_free)> list(psl_latest(nullptr), &psl_free);
  return list.get();
}

}  // namespace

core::Result<DomainParts> SplitDomain(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  const psl_ctx_t* list = List();
  if (list == nullptr) return core::Fail("the public suffix list could not be loaded");
  const std::string lower = core::AsciiLower(domain);
  // The result points into `lower`, so subtracting gives an offset: 12 for a.b.example.co.uk,
  // which leaves "a.b.example" before the dot. Offset 0 means that the whole name is a suffix.
  const char* suffix = psl_unregistrable_domain(list, lower.c_str());
  const std::size_t at = suffix == nullptr ? 0 : static_cast<std::size_t>(suffix - lower.c_str());
  if (suffix == nullptr || at == 0 || lower[at - 1] != '.') {
    return core::Fail(core::Sprintf("invalid domain name %q", domain));
  }
  DomainParts parts;
  parts.tld = std::string(domain.substr(at));
  const std::string_view rest = domain.substr(0, at - 1);
  const auto dot = rest.rfind('.');
  parts.sld = std::string(dot == std::string_view::npos ? rest : rest.substr(dot + 1));
  if (dot != std::string_view::npos) parts.host = std::string(rest.substr(0, dot));
  return parts;
}

std::vector<std::string> NamesAbovePublicSuffix(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  auto parts = SplitDomain(name);
  if (!parts) return {};
  std::vector<std::string> names;
  // Stops once the rest is no longer than the suffix: for a.example.co.uk the lengths run 15, 13,
  // 5, and 5 is the length of "co.uk".
  for (std::string_view rest = name; rest.size() > parts->tld.size();) {
    names.emplace_back(rest);
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return names;
}

}  // namespace quillon::dnsprov
