// The ACME client for one issuance: configuration, assembly, and the services it exposes.
#pragma once

#include <memory>
#include <string>

#include "acme/account_holder.h"
#include "acme/certifier.h"
#include "acme/core.h"
#include "acme/registrar.h"
#include "acme/solver_manager.h"
#include "core/result.h"
#include "net/http_client.h"

namespace quillon::acme {

inline constexpr char kDefaultCaDirUrl[] = "https://acme-v02.api.letsencrypt.org/directory";

struct Config {
  std::string ca_dir_url = kDefaultCaDirUrl;
  std::shared_ptr<const AccountHolder> user{};
  std::string user_agent{};
  std::shared_ptr<const net::HttpClient> http_client{};
  CertifierOptions certificate{};
};

// The default client's settings: proxy from the environment, 120 s per request, and the trust
// of VELA_CA_CERTIFICATES (";"-separated PEM files, on top of the system roots only when
// VELA_CA_SYSTEM_CERT_POOL is true) and VELA_CA_SERVER_NAME. A file that cannot be read or
// holds no certificate: "create certificates pool: ...".
core::Result<net::HttpClientOptions> DefaultHttpClientOptions();

// The defaults for `user`: the production directory, the default HTTP client, key type "2048",
// 30 s certificate timeout. A broken VELA_CA_CERTIFICATES ends the process (exit status 1).
Config NewConfig(std::shared_ptr<const AccountHolder> user);

class Client {
 public:
  Core& GetCore() { return *core_; }
  SolverManager& Challenge() { return *solver_manager_; }
  Registrar& Registration() { return *registrar_; }
  Certifier& Certificate() { return *certifier_; }

 private:
  friend core::Result<std::unique_ptr<Client>> NewClient(const Config* config);
  Client() = default;

  std::unique_ptr<Core> core_;
  std::unique_ptr<SolverManager> solver_manager_;
  std::unique_ptr<Prober> prober_;
  std::unique_ptr<Certifier> certifier_;
  std::unique_ptr<Registrar> registrar_;
};

// Fails with "a configuration must be provided", the URL parser's error, "the HTTP client cannot
// be nil", "private key was nil", or the directory fetch error.
core::Result<std::unique_ptr<Client>> NewClient(const Config* config);

}  // namespace quillon::acme
