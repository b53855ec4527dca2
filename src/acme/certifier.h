// The obtain flow: order, authorizations, challenge resolution, CSR, finalize, download.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "acme/core.h"
#include "acme/solver_manager.h"
#include "acme/wire.h"
#include "core/result.h"
#include "core/time.h"
#include "crypto/private_key.h"

namespace quillon::acme {

struct CertifierOptions {
  std::string key_type = "2048";                      // "2048" "3072" "4096" "8192" "P256" "P384"
  core::Duration timeout = std::chrono::seconds(30);  // certificate wait; <= 0 means 30 s
  int overall_request_limit = 0;                      // <= 0 means 18 requests a second
  bool disable_common_name = false;
};

struct ObtainRequest {
  std::vector<std::string> domains{};
  std::optional<crypto::PrivateKey> private_key{};  // none: a new key of the configured type
  bool must_staple = false;
  std::vector<std::string> email_addresses{};
  std::optional<core::Time> not_before{};
  std::optional<core::Time> not_after{};
  bool bundle = false;            // the certificate holds the leaf followed by the chain
  std::string preferred_chain{};  // issuer common name of the chain's top
  std::string profile{};
  bool always_deactivate_authorizations = false;
  std::string replaces_cert_id{};
};

struct CertificateResource {
  std::string domain{};
  std::string cert_url{};
  std::string cert_stable_url{};
  std::string private_key{};         // PEM
  std::string certificate{};         // PEM
  std::string issuer_certificate{};  // PEM
};

class Certifier {
 public:
  Certifier(Core& core, Prober& resolver, CertifierOptions options);

  core::Result<CertificateResource> Obtain(const ObtainRequest& request);

 private:
  core::Result<std::vector<Authorization>> GetAuthorizations(const ExtendedOrder& order);
  void DeactivateAuthorizations(const ExtendedOrder& order, bool force);
  core::Result<CertificateResource> GetForOrder(const std::vector<std::string>& domains,
                                                const ExtendedOrder& order,
                                                const ObtainRequest& request);
  // True when the order is valid and its certificate was downloaded into `resource`.
  core::Result<bool> CheckResponse(const Order& order, CertificateResource& resource, bool bundle,
                                   const std::string& preferred_chain);

  Core& core_;
  Prober& resolver_;
  CertifierOptions options_;
  int request_limit_;
};

// "error: one or more domains had a problem:\n" and one "domain: error" line per failure.
core::Error JoinDomainErrors(const std::map<std::string, core::Error>& failures);

}  // namespace quillon::acme
