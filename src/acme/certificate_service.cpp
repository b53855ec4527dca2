/*
 * Downloads issued certificates with their alternate chains, posts revocations and forwards
 * renewal info lookups. Get and GetAll both go through Download, which fetches the PEM text with a
 * size-limited client and splits it into certificate and issuer parts. GetAll also needs the
 * response headers, because the links to the alternate chains are there.
 */
#include <algorithm>

#include "acme/core.h"
#include "acme/link.h"
#include "acme/renewal_info.h"
#include "acme/services.h"

namespace quillon::acme {
namespace {

// Where the text after the first PEM block starts: past its END line and that line's newline.
// Without a complete block the whole text counts as rest.
std::size_t FirstBlockEnd(std::string_view body) {
  const std::size_t begin = body.find("-----BEGIN ");
  if (begin == std::string_view::npos) return 0;
  const std::size_t end = body.find("-----END ", begin);
  if (end == std::string_view::npos) return 0;
  // "-----END " is 9 characters long, so this search starts at the label and finds the dashes that
  // close the END line.
  const std::size_t close = body.find("-----", end + 9);
  if (close == std::string_view::npos) return 0;
  std::size_t rest = close + 5;
  const std::size_t newline = body.find('\n', rest);
  return newline == std::string_view::npos ? body.size() : newline + 1;
}

}  // namespace

RawCertificate SplitCertificateChain(std::string_view body, bool bundle) {
  const std::string_view issuer = body.substr(FirstBlockEnd(body));
  std::string_view cert = body;
  if (!bundle && cert.ends_with(issuer)) cert.remove_suffix(issuer.size());
  return {std::string(cert), std::string(issuer)};
}

const net::HttpClient& CertificateService::LimitedClient() {
  // The client is built on the first download from the shared client's options, with only the
  // response cap changed; call_once keeps concurrent first calls from building it twice.
  std::call_once(limited_once_, [this] {
    net::HttpClientOptions options = core_.http_client()->options();
    options.max_response_bytes = kMaxCertificateBytes;
    limited_ = std::make_unique<net::HttpClient>(std::move(options));
  });
  return *limited_;
}

core::Result<std::pair<RawCertificate, net::Headers>> CertificateService::Download(
    const std::string& cert_url, bool bundle) {
  if (cert_url.empty()) return core::Fail("certificate[get]: empty URL");
  auto response = core_.RetrievablePost(cert_url, "", nullptr, &LimitedClient());
  if (!response) return core::Fail(response.error());
  return std::pair{SplitCertificateChain(response->body, bundle), std::move(response->headers)};
}

core::Result<std::vector<std::pair<std::string, RawCertificate>>> CertificateService::GetAll(
    const std::string& cert_url, bool bundle) {
  auto first = Download(cert_url, bundle);
  if (!first) return core::Fail(first.error());
  std::vector<std::pair<std::string, RawCertificate>> certs;
  certs.emplace_back(cert_url, std::move(first->first));
  // Only the first response's links are followed, not those in an alternate's own response.
  for (const std::string& alternate : GetLinks(first->second, "alternate")) {
    // Skips a link that is repeated or points back at cert_url, so no chain is downloaded twice.
    // The list keeps download order, and CheckResponse relies on cert_url's chain being first.
    const bool known = std::any_of(certs.begin(), certs.end(),
                                   [&](const auto& entry) { return entry.first == alternate; });
    if (known) continue;
    auto chain = Download(alternate, bundle);
    if (!chain) return core::Fail(chain.error());
    certs.emplace_back(alternate, std::move(chain->first));
  }
  return certs;
}

core::Result<RawCertificate> CertificateService::Get(const std::string& cert_url, bool bundle) {
  auto cert = Download(cert_url, bundle);
  if (!cert) return core::Fail(cert.error());
  return std::move(cert->first);
}

core::Status CertificateService::Revoke(const RevocationMessage& message) {
  if (auto response = core_.Post(core_.GetDirectory().revoke_cert_url, core::Json(message));
      !response) {
    return core::Fail(response.error());
  }
  return {};
}

core::Result<net::HttpResponse> CertificateService::GetRenewalInfo(const std::string& cert_id) {
  // The acme:: prefix selects the free function; the plain name would find this method.
  return acme::GetRenewalInfo(core_.doer(), core_.GetDirectory(), cert_id);
}

}  // namespace quillon::acme
