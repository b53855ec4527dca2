/*
 * Supplies default settings and assembles a working ACME client from a configuration. NewConfig
 * turns the environment's TLS settings into an HTTP client; NewClient checks the configuration,
 * creates the core and builds the other services around it. Creating the core fetches the server's
 * directory, so NewClient already needs the network.
 */
#include "acme/client.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "acme/log.h"
#include "core/env.h"
#include "core/format.h"
#include "net/url.h"

namespace quillon::acme {
namespace {

// Empty parts are kept: "a;b" gives "a" and "b", while "a;" gives "a" and "".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? at : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

core::Result<std::string> ReadCaFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is saved at once, because building the message could change it.
    const int err = errno;
    return core::Fail(core::Errorf("error reading %q: %w", path,
                                   core::Error("open " + path + ": " + std::strerror(err))));
  }
  std::ostringstream content;
  content << in.rdbuf();
  std::string pem = content.str();
  // Only looks for the marker; the certificate itself is not parsed here.
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return core::Fail(core::Sprintf("no PEM certificate found in %q", path));
  }
  return pem;
}

}  // namespace

core::Result<net::HttpClientOptions> DefaultHttpClientOptions() {
  net::HttpClientOptions options;
  options.timeout = std::chrono::seconds(120);
  options.tls_server_name = core::GetEnv("VELA_CA_SERVER_NAME");
  if (const char* files = std::getenv("VELA_CA_CERTIFICATES"); files != nullptr) {
    // Set only when VELA_CA_CERTIFICATES exists; otherwise the default of the options stands.
    options.use_system_roots = core::EnvTrue("VELA_CA_SYSTEM_CERT_POOL");
    for (const std::string& path : Split(files, ';')) {
      auto pem = ReadCaFile(path);
      if (!pem) {
        return core::Fail(core::Errorf("create certificates pool: %w", pem.error()));
      }
      options.extra_root_pem += *pem;
      // Keeps one file's END line from running into the next file's BEGIN line.
      if (!options.extra_root_pem.ends_with('\n')) options.extra_root_pem += '\n';
    }
  }
  return options;
}

Config NewConfig(std::shared_ptr<const AccountHolder> user) {
  auto options = DefaultHttpClientOptions();
  // The code below dereferences options, so it relies on LogFatal ending the process.
  if (!options) LogFatal(options.error().Message());
  Config config;
  config.user = std::move(user);
  config.http_client = std::make_shared<const net::HttpClient>(std::move(*options));
  return config;
}

core::Result<std::unique_ptr<Client>> NewClient(const Config* config) {
  if (config == nullptr) return core::Fail("a configuration must be provided");
  // An empty URL is left to the directory fetch, which names it in its error.
  if (!config->ca_dir_url.empty()) {
    if (auto parsed = net::ParseUrl(config->ca_dir_url); !parsed) {
      return core::Fail(parsed.error());
    }
  }
  if (config->http_client == nullptr) return core::Fail("the HTTP client cannot be nil");
  std::optional<crypto::PrivateKey> key;
  if (config->user != nullptr) key = config->user->GetPrivateKey();
  // Catches a missing user as well as a missing key, which is why config->user can be dereferenced
  // below.
  if (!key) return core::Fail("private key was nil");

  // Stays empty for a user without a registration, which Core takes as an account not known yet.
  std::string kid;
  if (auto registration = config->user->GetRegistration()) kid = registration->uri;

  auto core = Core::New(config->http_client, config->user_agent, config->ca_dir_url, std::move(kid),
                        std::move(*key));
  if (!core) return core::Fail(core.error());

  // The constructor is private and open to this friend function only, so std::make_unique cannot
  // be used.
  std::unique_ptr<Client> client(new Client());
  client->core_ = std::move(*core);
  // Each object is built from references to earlier ones, so this order matters. Client declares
  // its members in the same order, so they are destroyed in reverse and the core goes last.
  client->solver_manager_ = std::make_unique<SolverManager>(*client->core_);
  client->prober_ = std::make_unique<Prober>(*client->solver_manager_);
  client->certifier_ =
      std::make_unique<Certifier>(*client->core_, *client->prober_, config->certificate);
  client->registrar_ = std::make_unique<Registrar>(*client->core_, config->user);
  return client;
}

}  // namespace quillon::acme
