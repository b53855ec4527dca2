#include "acme/dns01_record.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "acme/dns01_lookup.h"
#include "acme/idna.h"
#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "net/url.h"

namespace quillon::acme {
namespace {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

bool HasControlByte(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A fragment must be validly percent-encoded; "+" and everything else may stand as it is.
bool ValidEscapes(std::string_view text) {
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// The query parameters of a URL reference, in order. Pairs that do not decode (a bad escape, a
// ";") are dropped one by one, as form decoding does; only a reference that is not a URL at all
// is an error.
core::Result<QueryParams> ParseReferenceQuery(std::string_view reference) {
  if (HasControlByte(reference)) return core::Fail("invalid control character in URL");
  std::string_view rest = reference;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (!ValidEscapes(rest.substr(hash + 1))) return core::Fail("invalid URL escape in fragment");
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question == std::string_view::npos) return QueryParams{};
  std::string_view query = rest.substr(question + 1);

  QueryParams params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const auto eq = pair.find('=');
    auto key = net::QueryUnescape(pair.substr(0, eq));
    if (!key) continue;
    auto value =
        net::QueryUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!value) continue;
    params.emplace_back(std::move(*key), std::move(*value));
  }
  return params;
}

// The first value of `key`; a repeated parameter keeps its first value.
std::string FirstValue(const QueryParams& params, std::string_view key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return "";
}

bool IsAsciiLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// One or more "."-separated labels of 1 to 63 letters, digits, "-" and "_". Nothing else can
// climb out of the validated domain or smuggle a second field into a provider's request. A label
// of international letters counts when its ASCII ("xn--") form is such a label.
bool IsLabelSequence(std::string_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, end - start);
    start = end + 1;
    if (IsAsciiLabel(label)) continue;
    const bool international = std::any_of(
        label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    auto ascii = international ? ToAsciiDomain(label) : core::Result<std::string>();
    if (!international || !ascii || !IsAsciiLabel(*ascii)) return false;
  }
  return true;
}

// A host name, with or without its final dot, that fits in a DNS name.
bool IsHostName(std::string_view value) {
  if (value.ends_with('.')) value.remove_suffix(1);
  return value.size() <= 253 && IsLabelSequence(value);
}

// The token comes from the ACME server: it may name only the two kinds of validation record (the
// type's case is kept for the providers that send it as given), under the validated domain, and
// a CNAME must point at a host name.
core::Status CheckCustomRecord(std::string_view domain, std::string_view token,
                               std::string_view name, std::string_view type,
                               std::string_view value) {
  if (!core::EqualFold(type, "TXT") && !core::EqualFold(type, "CNAME")) {
    return core::Fail(core::Sprintf(
        "type parameter is invalid in token for %s (TXT or CNAME only): %s", domain, token));
  }
  if (!IsLabelSequence(name)) {
    return core::Fail(core::Sprintf(
        "name parameter is invalid in token for %s (labels of letters, digits, \"-\" and "
        "\"_\" only): %s",
        domain, token));
  }
  if (core::EqualFold(type, "CNAME") && !IsHostName(value)) {
    return core::Fail(
        core::Sprintf("value parameter is invalid in token for %s (a CNAME needs a host name): %s",
                      domain, token));
  }
  return {};
}

}  // namespace

ChallengeInfo GetChallengeInfo(std::string_view domain, std::string_view key_auth) {
  ChallengeInfo info;
  info.fqdn = core::Sprintf("_acme-challenge.%s.", domain);
  info.effective_fqdn =
      core::EnvTrue("VELA_DISABLE_CNAME_SUPPORT") ? info.fqdn : UpdateDomainWithCName(info.fqdn);
  info.value = crypto::Base64UrlEncode(crypto::Sha256(key_auth));
  info.type = "TXT";
  return info;
}

core::Result<ChallengeInfo> GetChallengeInfoCustom(std::string_view domain, std::string_view token,
                                                   std::string_view key_auth) {
  if (token.empty() || token.front() != '?') return GetChallengeInfo(domain, key_auth);

  auto params = ParseReferenceQuery(token);
  if (!params) {
    return core::Fail(
        core::Error::Wrap(core::Sprintf("could not parse token: %s", token), params.error()));
  }
  std::string name = FirstValue(*params, "name");
  if (name.empty())
    return core::Fail(core::Sprintf("name parameter is missing in token: %s", token));
  std::string type = FirstValue(*params, "type");
  if (type.empty())
    return core::Fail(core::Sprintf("type parameter is missing in token: %s", token));
  std::string value = FirstValue(*params, "value");
  if (value.empty()) {
    return core::Fail(core::Sprintf("value parameter is missing in token: %s", token));
  }
  if (auto checked = CheckCustomRecord(domain, token, name, type, value); !checked) {
    return core::Fail(checked.error());
  }

  ChallengeInfo info;
  info.fqdn = core::Sprintf("%s.%s.", name, domain);
  info.effective_fqdn = info.fqdn;
  info.value = std::move(value);
  info.type = std::move(type);
  return info;
}

}  // namespace quillon::acme
