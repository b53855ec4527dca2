/*
 * Obtains a certificate for a list of domains. Obtain converts the names, creates an order,
 * fetches its authorizations and has them solved; GetForOrder then builds the CSR, finalizes the
 * order and waits until CheckResponse has downloaded a chain. The steps depend on each other: an
 * order can be finalized only once its authorizations are valid. If fetching or solving fails, the
 * order's authorizations are cleaned up before the error is returned.
 */
#include "acme/certifier.h"

#include <mutex>
#include <thread>

#include "acme/idna.h"
#include "acme/log.h"
#include "acme/wait.h"
#include "core/format.h"
#include "core/progress.h"
#include "crypto/certificate.h"
#include "crypto/csr.h"
#include "crypto/key_gen.h"

namespace quillon::acme {
namespace {

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

// The map iterates in key order, so the text is sorted by domain and the wrapped error belongs to
// the smallest key: failures for b.org and a.org list a.org first and wrap its error.
core::Error JoinDomainErrors(const std::map<std::string, core::Error>& failures) {
  std::string joined;
  std::optional<core::Error> first;
  for (const auto& [domain, error] : failures) {
    if (!joined.empty()) joined += '\n';
    joined += core::Sprintf("%s: %v", domain, error);
    if (!first) first = error;
  }
  // The first failure stays reachable for callers that look for a typed problem.
  core::Error inner = first ? core::Error::Wrap(joined, *first) : core::Error(joined);
  auto error = core::Errorf("error: one or more domains had a problem:\n%w", inner);
  // The full map travels with the error, so a caller can read each domain's failure without
  // parsing the text.
  ObtainError detail;
  detail.failures = failures;
  return error.With(std::move(detail));
}

// request_limit_ reads the member options_, not the moved-from parameter, so options_ must stay
// declared before it in the class. A limit of 0 or less becomes 18, which also keeps the division
// in GetAuthorizations away from zero.
Certifier::Certifier(Core& core, Prober& resolver, CertifierOptions options)
    : core_(core),
      resolver_(resolver),
      options_(std::move(options)),
      request_limit_(options_.overall_request_limit > 0 ? options_.overall_request_limit : 18) {}

core::Result<CertificateResource> Certifier::Obtain(const ObtainRequest& request) {
  if (request.domains.empty()) return core::Fail("no domains to obtain a certificate for");

  std::vector<std::string> domains;
  for (const std::string& domain : request.domains) {
    auto ascii = ToAsciiDomain(domain);
    // A name that cannot be converted is left out instead of failing the request, so the
    // certificate may cover fewer names than were asked for.
    if (!ascii) {
      LogInfo(core::Sprintf("skip domain %q: unable to sanitize (punnycode): %v", domain,
                            ascii.error()));
      continue;
    }
    domains.push_back(std::move(*ascii));
  }

  LogInfo(core::Sprintf(request.bundle ? "[%s] acme: Obtaining bundled SAN certificate"
                                       : "[%s] acme: Obtaining SAN certificate",
                        Join(domains, ", ")));

  OrderOptions order_options{.not_before = request.not_before,
                             .not_after = request.not_after,
                             .profile = request.profile,
                             .replaces_cert_id = request.replaces_cert_id};
  auto order = core_.Orders().NewWithOptions(domains, order_options);
  if (!order) return core::Fail(order.error());

  auto authorizations = GetAuthorizations(*order);
  if (!authorizations) {
    // The order is abandoned here, as it is after a failed Solve. Authorizations that are already
    // valid are kept unless the request forces their deactivation.
    DeactivateAuthorizations(*order, request.always_deactivate_authorizations);
    return core::Fail(authorizations.error());
  }
  if (auto solved = resolver_.Solve(*authorizations); !solved) {
    DeactivateAuthorizations(*order, request.always_deactivate_authorizations);
    return core::Fail(solved.error());
  }

  LogInfo(core::Sprintf("[%s] acme: Validations succeeded; requesting certificates",
                        Join(domains, ", ")));

  std::map<std::string, core::Error> failures;
  auto resource = GetForOrder(domains, *order, request);
  if (!resource) {
    // A failure at this stage concerns the whole order, so the same error is recorded under the
    // domain of each authorization.
    for (const Authorization& authz : *authorizations) {
      failures.insert_or_assign(AuthzDomain(authz), resource.error());
    }
  }
  // This has to wait until GetForOrder is done, because the order needs its valid authorizations
  // to be finalized. It runs whether or not a certificate was obtained.
  if (request.always_deactivate_authorizations) DeactivateAuthorizations(*order, true);
  if (!failures.empty()) return core::Fail(JoinDomainErrors(failures));
  // Also passes on an error from GetForOrder when there were no authorizations to record it under.
  return resource;
}

core::Result<std::vector<Authorization>> Certifier::GetAuthorizations(const ExtendedOrder& order) {
  std::mutex mutex;
  std::vector<Authorization> found;  // in arrival order
  std::map<std::string, core::Error> failures;
  std::vector<std::thread> tasks;
  // Spaces out the thread starts: a limit of 18 gives 1,000,000,000 / 18 = 55,555,555 ns. The
  // conversion to nanoseconds matters, as dividing whole seconds would give 0 for a limit above 1.
  const auto pause = std::chrono::nanoseconds(std::chrono::seconds(1)) / request_limit_;
  for (const std::string& url : order.order.authorizations) {
    std::this_thread::sleep_for(pause);
    tasks.emplace_back([this, url, &mutex, &found, &failures] {
      // The fetch runs before the lock is taken, so requests overlap and only the storing of
      // results is serialized.
      auto authz = core_.Authorizations().Get(url);
      std::lock_guard lock(mutex);
      if (authz) {
        found.push_back(std::move(*authz));
      } else {
        // The identifier is unknown when the fetch failed: the URL names it instead.
        failures.insert_or_assign(url, authz.error());
      }
    });
  }
  // The threads hold references to the locals above, so they must all be joined before found and
  // failures are read or the function returns.
  for (std::thread& task : tasks) task.join();

  const auto& identifiers = order.order.identifiers;
  const auto& urls = order.order.authorizations;
  // Pairs names and URLs by position for the log only; the shorter list ends the loop.
  for (std::size_t i = 0; i < identifiers.size() && i < urls.size(); ++i) {
    LogInfo(core::Sprintf("[%s] AuthURL: %s", identifiers[i].value, urls[i]));
  }
  // One failed fetch fails the call, even if other authorizations arrived.
  if (!failures.empty()) return core::Fail(JoinDomainErrors(failures));
  return found;
}

// Best effort: a failed fetch or deactivation is logged and the loop goes on, so the caller can
// still return its own error. Each authorization is fetched again because the decision depends on
// its current status.
void Certifier::DeactivateAuthorizations(const ExtendedOrder& order, bool force) {
  for (const std::string& url : order.order.authorizations) {
    auto authz = core_.Authorizations().Get(url);
    if (!authz) {
      LogInfo(core::Sprintf("Unable to get the authorization for %s: %v", url, authz.error()));
      continue;
    }
    if (authz->status == kStatusValid && !force) {
      LogInfo(core::Sprintf("Skipping deactivating of valid auth: %s", url));
      continue;
    }
    LogInfo(core::Sprintf("Deactivating auth: %s", url));
    if (!core_.Authorizations().Deactivate(url)) {
      LogInfo(core::Sprintf("Unable to deactivate the authorization: %s", url));
    }
  }
}

core::Result<CertificateResource> Certifier::GetForOrder(const std::vector<std::string>& domains,
                                                         const ExtendedOrder& order,
                                                         const ObtainRequest& request) {
  std::optional<crypto::PrivateKey> key = request.private_key;
  if (!key) {
    auto generated = crypto::GeneratePrivateKey(options_.key_type);
    if (!generated) return core::Fail(generated.error());
    key = std::move(*generated);
  }

  std::string common_name;
  // X.509 limits a common name to 64 characters. With a longer first domain the common name stays
  // empty and the domain is carried only by the names list.
  if (!domains.empty() && domains.front().size() <= 64 && !options_.disable_common_name) {
    common_name = domains.front();
  }
  std::vector<std::string> names;
  if (!common_name.empty()) names.push_back(common_name);
  // Puts the common name first without repeating it: common name a.org and identifiers b.org,
  // a.org give a.org, b.org. If it is empty, the identifiers are taken in the order's sequence.
  for (const Identifier& identifier : order.order.identifiers) {
    if (identifier.value != common_name) names.push_back(identifier.value);
  }

  auto csr =
      crypto::CreateCsr(*key, common_name, names, request.must_staple, request.email_addresses);
  if (!csr) return core::Fail(csr.error());
  // Encoding the key before finalizing means that a failure here comes before the server is asked
  // to issue anything.
  auto key_pem = crypto::PemEncodePrivateKey(*key);
  if (!key_pem) return core::Fail(key_pem.error());

  auto finalized = core_.Orders().UpdateForCsr(order.order.finalize, *csr);
  if (!finalized) return core::Fail(finalized.error());

  CertificateResource resource;
  resource.domain = domains.empty() ? "" : domains.front();
  resource.cert_url = finalized->order.certificate;
  resource.private_key = std::move(*key_pem);

  // An order that is already valid in the finalize answer is downloaded without polling. Other
  // states, invalid included, are left to the loop below.
  if (finalized->order.status == kStatusValid) {
    auto done = CheckResponse(finalized->order, resource, request.bundle, request.preferred_chain);
    if (!done) return core::Fail(done.error());
    if (*done) return resource;
  }

  const core::Duration timeout =
      options_.timeout.count() > 0 ? options_.timeout : core::Duration(std::chrono::seconds(30));
  const core::progress::Wait wait("the certificate of " + resource.domain, timeout);
  // With the default 30 s, timeout / 60 is 500 ms. The callback returns false while the order is
  // still in progress and wraps errors in Permanent, since asking again would not help.
  auto waited = For("certificate", timeout, timeout / 60, [&]() -> core::Result<bool> {
    // Polls the URL of the order as it was created, not one from the finalize answer.
    auto current = core_.Orders().Get(order.location);
    if (!current) return core::Fail(Permanent(current.error()));
    auto done = CheckResponse(current->order, resource, request.bundle, request.preferred_chain);
    if (!done) return core::Fail(Permanent(done.error()));
    return *done;
  });
  if (!waited) return core::Fail(waited.error());
  return resource;
}

core::Result<bool> Certifier::CheckResponse(const Order& order, CertificateResource& resource,
                                            bool bundle, const std::string& preferred_chain) {
  if (order.status == kStatusInvalid) {
    // An invalid order without problem details still fails, with an empty problem in the error.
    const ProblemDetails problem = order.error.value_or(ProblemDetails{});
    return core::Fail(core::Errorf("invalid order: %w", ProblemError(problem)));
  }
  if (order.status != kStatusValid) return false;

  auto chains = core_.Certificates().GetAll(order.certificate, bundle);
  if (!chains) return core::Fail(chains.error());
  // GetAll puts the chain of order.certificate first and never succeeds with an empty list, so
  // front() exists. It is stored as the default before a preference is considered.
  const RawCertificate& chosen = chains->front().second;
  resource.issuer_certificate = chosen.issuer;
  resource.certificate = chosen.cert;
  resource.cert_url = order.certificate;
  resource.cert_stable_url = order.certificate;

  if (preferred_chain.empty()) {
    LogInfo(core::Sprintf("[%s] Server responded with a certificate.", resource.domain));
    return true;
  }
  for (const auto& [url, raw] : *chains) {
    auto issuers = crypto::ParsePemBundle(raw.issuer);
    if (!issuers) return core::Fail(issuers.error());
    // Compares the issuer named in the last certificate, not that certificate's own name. If A is
    // signed by B and B, the last one, by Root, then "Root" matches and "B" does not. The first
    // matching chain wins.
    if (issuers->back().IssuerCommonName() != preferred_chain) continue;
    resource.issuer_certificate = raw.issuer;
    resource.certificate = raw.cert;
    resource.cert_url = url;
    resource.cert_stable_url = url;
    LogInfo(core::Sprintf(
        "[%s] Server responded with a certificate for the preferred certificate chains %q.",
        resource.domain, preferred_chain));
    return true;
  }
  // No match is not a failure: resource still holds the default chain stored above.
  LogInfo(core::Sprintf(
      "[%s] acme: no certificate chain from the CA matched the preferred issuer %q; using the "
      "default chain",
      resource.domain, preferred_chain));
  return true;
}

}  // namespace quillon::acme
