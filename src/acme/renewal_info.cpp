#include "acme/renewal_info.h"

#include <date/date.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <sstream>

#include "core/json.h"
#include "core/secret_values.h"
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

// The `count` digits of `text` from `at` as a number; -1 when one of them is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or "+HH:MM"/"-HH:MM" ('T' and 'Z' in
// either case). Read field by field: every field is checked for its range and the result for the
// years a nanosecond clock holds (1677 to 2262), so no text can overflow the arithmetic.
std::optional<core::SysNanos> ReadRfc3339(std::string_view text) {
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;

  std::size_t at = 19;
  int64_t fraction = 0;  // nanoseconds; digits beyond the ninth are below the clock's resolution
  if (text[at] == '.') {
    std::size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      if (digits < 9) fraction = fraction * 10 + (text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) fraction *= 10;
  }
  int64_t offset_seconds = 0;
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    // UTC
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const int offset_hours = Digits(text, at + 1, 2), offset_minutes = Digits(text, at + 4, 2);
    if (offset_hours < 0 || offset_hours > 23 || offset_minutes < 0 || offset_minutes > 59) {
      return std::nullopt;
    }
    offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }

  const int64_t unix_seconds = std::chrono::sys_days(date).time_since_epoch().count() * 86400 +
                               hour * 3600 + minute * 60 + second - offset_seconds;
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (unix_seconds < -kLimit || unix_seconds > kLimit) return std::nullopt;
  return core::SysNanos(std::chrono::nanoseconds(unix_seconds * 1'000'000'000 + fraction));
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
  const auto at = ReadRfc3339(text);
  if (!at)
    return core::Fail(core::Sprintf("%q is not an RFC 3339 time", core::AnswerExcerpt(text, 64)));
  return core::Time::Utc(*at);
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
