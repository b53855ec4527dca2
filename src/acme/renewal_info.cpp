#include "acme/renewal_info.h"

#include <date/date.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "core/json.h"
#include "crypto/encoding.h"

namespace quillon::acme {
namespace {

using std::chrono::seconds;

core::Duration Bounded(core::Duration wait) {
  return std::clamp<core::Duration>(wait, kRenewalInfoMinRetry, kRenewalInfoMaxRetry);
}

core::Error BadAnswer(const std::string& why) {
  return core::Error("renewalInfo[get]: unusable answer: " + why);
}

// The keyIdentifier of the Authority Key Identifier extension; empty when there is none.
std::string AuthorityKeyId(X509* x509) {
  const ASN1_OCTET_STRING* id = X509_get0_authority_key_id(x509);
  ERR_clear_error();
  if (id == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)),
                     static_cast<std::size_t>(ASN1_STRING_length(id)));
}

// The serial number as the content octets of its DER INTEGER: a leading zero byte where the first
// bit would otherwise read as a sign.
std::string SerialNumberDer(X509* x509) {
  unsigned char* buffer = nullptr;
  const int size = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509), &buffer);
  if (size <= 0) {
    ERR_clear_error();
    return {};
  }
  std::string der(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
  OPENSSL_free(buffer);
  // Tag, then the length in short or long form, then the content.
  if (der.size() < 2) return {};
  std::size_t header = 2;
  const auto length_byte = static_cast<unsigned char>(der[1]);
  if (length_byte & 0x80) header += length_byte & 0x7f;
  return header < der.size() ? der.substr(header) : std::string();
}

// "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, then "+HH:MM" or "-HH:MM".
bool IsRfc3339Shape(std::string_view text) {
  static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd";
  const auto matches = [&](std::string_view pattern, std::size_t at) {
    if (text.size() < at + pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const char c = text[at + i];
      if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    return true;
  };
  if (!matches(kPattern, 0)) return false;
  std::size_t at = kPattern.size();
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = 0;
    while (at + 1 + digits < text.size() && text[at + 1 + digits] >= '0' &&
           text[at + 1 + digits] <= '9') {
      ++digits;
    }
    if (digits == 0 || digits > 9) return false;
    at += 1 + digits;
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
  return text.size() == at + 6 && matches("dd:dd", at + 1);
}

}  // namespace

core::Result<std::string> CertificateId(const crypto::Certificate& leaf) {
  const std::string key_id = AuthorityKeyId(leaf.Native());
  const std::string serial = SerialNumberDer(leaf.Native());
  if (key_id.empty() || serial.empty()) {
    return core::Fail("certificate has no authority key identifier");
  }
  return crypto::Base64UrlEncode(key_id) + "." + crypto::Base64UrlEncode(serial);
}

core::Result<net::HttpResponse> GetRenewalInfo(const Doer& doer, const Directory& directory,
                                               const std::string& cert_id) {
  if (directory.renewal_info.empty()) {
    return core::Fail("renewalInfo[get/post]: server does not advertise a renewal info endpoint");
  }
  if (cert_id.empty()) return core::Fail("renewalInfo[get]: 'certID' cannot be empty");
  std::string url = directory.renewal_info;
  if (!url.ends_with('/')) url += '/';
  return doer.Get(url + cert_id);
}

core::Result<core::Time> ParseRfc3339(std::string_view text) {
  std::string normalized(text);
  if (normalized.size() > 10 && (normalized[10] == 't')) normalized[10] = 'T';
  if (!normalized.empty() && (normalized.back() == 'Z' || normalized.back() == 'z')) {
    normalized.back() = '+';
    normalized += "00:00";
  }
  // The date library reads numbers freely ("nan" seconds, five-digit years) and overflows on
  // them, so the shape is checked first: YYYY-MM-DDTHH:MM:SS[.fraction]+HH:MM, and nanoseconds
  // since 1970 reach only from 1677 to 2262.
  if (!IsRfc3339Shape(normalized) || normalized.compare(0, 4, "1678") < 0 ||
      normalized.compare(0, 4, "2261") > 0) {
    return core::Fail(core::Sprintf("%q is not an RFC 3339 time", std::string(text)));
  }
  std::istringstream in(normalized);
  date::sys_time<std::chrono::nanoseconds> at;
  in >> date::parse("%FT%T%Ez", at);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    return core::Fail(core::Sprintf("%q is not an RFC 3339 time", std::string(text)));
  }
  return core::Time::Utc(core::SysNanos(at.time_since_epoch()));
}

core::Duration RenewalRetryAfter(std::string_view header, core::Time now) {
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
  if (header.empty()) return kRenewalInfoDefaultRetry;
  int64_t delay = 0;
  const auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), delay);
  if (ec == std::errc() && end == header.data() + header.size()) {
    // Clamped before the conversion to nanoseconds, which a huge number would overflow.
    return Bounded(seconds(std::clamp<int64_t>(delay, 0, 10 * 365 * 86400)));
  }
  // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT".
  std::istringstream in{std::string(header)};
  date::sys_seconds at;
  in >> date::parse("%a, %d %b %Y %H:%M:%S GMT", at);
  if (in.fail()) return kRenewalInfoDefaultRetry;
  // Years past 2261 do not fit in nanoseconds since 1970; such a date is far beyond any bound.
  if (at > date::sys_days(date::year(2261) / 1 / 1)) return kRenewalInfoMaxRetry;
  if (at < date::sys_days(date::year(1678) / 1 / 1)) return kRenewalInfoMinRetry;
  return Bounded(core::SysNanos(at) - now.Sys());
}

core::Result<RenewalInfo> ParseRenewalInfo(const net::HttpResponse& response, core::Time now) {
  auto parsed = core::ParseJson(response.body);
  if (!parsed || !parsed->is_object()) return core::Fail(BadAnswer("not a JSON object"));
  const auto window = parsed->find("suggestedWindow");
  if (window == parsed->end() || !window->is_object()) {
    return core::Fail(BadAnswer("no suggestedWindow"));
  }
  RenewalInfo info;
  for (const auto& [name, target] :
       {std::pair{"start", &info.window_start}, std::pair{"end", &info.window_end}}) {
    const auto member = window->find(name);
    if (member == window->end() || !member->is_string()) {
      return core::Fail(BadAnswer(std::string("no window ") + name));
    }
    auto at = ParseRfc3339(member->get<std::string>());
    if (!at) return core::Fail(BadAnswer(at.error().Message()));
    *target = *at;
  }
  if (info.window_end <= info.window_start) {
    return core::Fail(BadAnswer("the window ends before it starts"));
  }
  if (const auto url = parsed->find("explanationURL"); url != parsed->end() && url->is_string()) {
    info.explanation_url = url->get<std::string>();
  }
  info.retry_after = RenewalRetryAfter(response.headers.Get("Retry-After"), now);
  return info;
}

}  // namespace quillon::acme
