/*
 * Runs one certificate issuance from a JSON parameter object to a checked key and certificate.
 * Apply reads the parameters, gets a client from GetAcmeClient, attaches a solver to each
 * requested domain, then obtains the certificate and checks it with CheckIssued. GetAcmeClient
 * reuses the account stored for the e-mail and CA, or registers one and tries to store it. The
 * solvers must be in place before Obtain. Trouble with the account database is only logged, while
 * a failed registration, solver set-up or check ends the run with an error.
 */
#include "issue/driver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "acme/dns01_challenge.h"
#include "acme/idna.h"
#include "acme/log.h"
#include "acme/solver.h"
#include "acme/wire.h"
#include "core/ascii.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/certificate.h"
#include "crypto/key_split.h"
#include "crypto/private_key.h"
#include "dnsprov/webroot.h"
#include "issue/account_store.h"
#include "issue/provider_factory.h"
#include "net/url.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;
using core::Fail;

constexpr core::Duration kDefaultMaxWait = 120s;
constexpr char kAlgorithm[] = "RSA2048";
// The public resolvers used when no name servers are configured: Google's, then Cloudflare's.
const std::vector<std::string> kDefaultNameServers = {"8.8.8.8:53", "1.1.1.1:53"};

// Maps algorithm names to the key type texts of the ACME configuration. GetAcmeClient passes an
// unlisted name through unchanged, so P256 given directly ends up the same as EC256.
const std::map<std::string, std::string>& AlgorithmMap() {
  static const std::map<std::string, std::string> map = {{"RSA2048", "2048"}, {"RSA3072", "3072"},
                                                         {"RSA4096", "4096"}, {"RSA8192", "8192"},
                                                         {"EC256", "P256"},   {"EC384", "P384"}};
  return map;
}

// Cuts at commas and trims white space from both ends of each part; empty parts are kept. For "a,
// b" the loop takes 0 to 1, then 2 to 4, giving "a" and "b". For "a," the second round starts at
// 2, equal to the size, and adds an empty part.
std::vector<std::string> SplitTrimmed(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    std::string_view part = text.substr(start, end - start);
    // isspace is undefined for negative values, and a plain char may be negative for the bytes of
    // a non-ASCII name, hence the cast.
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) {
      part.remove_prefix(1);
    }
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) {
      part.remove_suffix(1);
    }
    parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

core::Duration PropagationTimeout(const core::Json& params) {
  const auto it = params.find("max_wait");
  if (it == params.end()) return kDefaultMaxWait;
  if (it->is_number_integer()) return std::chrono::seconds(it->get<int64_t>());
  if (it->is_number_float()) {
    // Cut toward zero: 90.9 gives 90 s.
    return std::chrono::seconds(static_cast<int64_t>(std::trunc(it->get<double>())));
  }
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The number must fill the whole text. "90" gives 90 s; "90s" stops before the s, " 90" does
    // not start with a digit, and a value beyond int64_t sets ec, so these three fall through to
    // the default.
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
      return std::chrono::seconds(seconds);
    }
  }
  return kDefaultMaxWait;
}

namespace {

// The apply configuration: domain to its provider settings (all texts).
core::Result<std::map<std::string, ProviderSettings>> DecodeProviderConfig(const core::Json& p) {
  std::map<std::string, ProviderSettings> configs;
  const auto it = p.find("providerConfig");
  // A missing or non-text value is not an error here; the empty map makes Apply stop at its first
  // domain, with the message that it has no validation method.
  if (it == p.end() || !it->is_string()) return configs;
  auto decoded = core::ParseJson(it->get<std::string>());
  if (!decoded || !decoded->is_object()) return Fail("参数错误：providerConfig");
  for (const auto& [domain, settings] : decoded->items()) {
    if (!settings.is_object()) return Fail("参数错误：providerConfig");
    // The providers' credentials are masked wherever a service echoes them.
    core::RegisterConfigSecrets(settings);
    // operator[] adds the domain even when its settings are empty, so Apply then reports a missing
    // provider and not a missing domain.
    ProviderSettings& out = configs[domain];
    for (const auto& [name, value] : settings.items()) {
      // null counts as present but empty, which matters to factories that ask Has, such as
      // Cloudflare's.
      if (value.is_null()) {
        out[name] = "";
      } else if (value.is_string()) {
        out[name] = value.get<std::string>();
      } else {
        return Fail("参数错误：providerConfig");
      }
    }
  }
  return configs;
}

// Everything the downloaded certificate must satisfy before it is handed on for storage: it
// covers every requested name, and the key belongs to it.
core::Status CheckIssued(const crypto::Certificate& leaf, const std::string& key_pem,
                         const std::vector<std::string>& domains) {
  const auto names = leaf.DnsNames();
  const auto ips = leaf.IpAddresses();
  for (const auto& domain : domains) {
    // The certificate names domains as the request sent them: in ASCII form.
    auto ascii = acme::ToAsciiDomain(domain);
    if (!ascii) continue;  // the obtain flow skipped it too
    const std::string lower = core::AsciiLower(*ascii);
    // Names are compared as whole texts: a certificate listing *.example.com does not count as
    // covering a.example.com. IP addresses are compared with the text as requested, without the
    // ASCII conversion or lowering.
    const bool covered = std::find(names.begin(), names.end(), lower) != names.end() ||
                         std::find(ips.begin(), ips.end(), domain) != ips.end();
    if (!covered) return Fail(core::Sprintf("签发的证书不包含域名 %s", domain));
  }
  auto key = crypto::ParsePrivateKey(key_pem);
  if (!key) return Fail(core::Errorf("签发的证书私钥无法解析: %w", key.error()));
  if (!key->MatchesCertificate(leaf)) return Fail("签发的证书与私钥不匹配");
  return {};
}

}  // namespace

// Looks up the account, builds the client, and registers when the holder has no registration yet.
// The database is a convenience here: failing to open it, to find a row or to save one is logged
// and the work goes on.
core::Result<std::unique_ptr<acme::Client>> GetAcmeClient(
    const std::string& email, const std::string& algorithm, const std::string& ca,
    std::shared_ptr<const net::HttpClient> http_client, log::Logger& logger) {
  if (ca.empty()) logger.Debug("CA的请求地址不能为空");

  std::optional<storage::Row> row;
  std::optional<storage::Sqlite> db;
  if (auto opened = GetSqlite(); !opened) {
    logger.Debug("获取数据库连接失败", opened.error());
  } else {
    db = std::move(*opened);
    if (auto found = GetAccount(*db, email, ca); found) {
      row = std::move(*found);
    } else {
      logger.Debug("获取acme账号信息失败");
    }
  }

  auto holder = GetAcmeUser(email, &logger, row);
  if (!holder) return Fail(holder.error());
  // Shared, so the registration set below lands in the same object that was given to the
  // configuration.
  const auto user = std::make_shared<MyUser>(std::move(*holder));

  acme::Config config = acme::NewConfig(user);
  const auto key_type = AlgorithmMap().find(algorithm);
  config.certificate.key_type = key_type != AlgorithmMap().end() ? key_type->second : algorithm;
  config.ca_dir_url = ca;
  config.certificate.timeout = 60s;
  if (http_client) config.http_client = std::move(http_client);
  auto client = acme::NewClient(&config);
  if (!client) return Fail(client.error());

  if (!user->GetRegistration()) {
    logger.Debug("正在注册账号：" + email);
    auto registration = (*client)->Registration().Register(true);
    if (!registration) return Fail(registration.error());
    user->SetRegistration(std::move(*registration));
    // A failed save does not undo the registration: the client still serves this run, but a later
    // run may have to register again.
    const core::Status saved =
        db ? SaveUserToDB(*db, *user, ca) : core::Status(Fail("获取数据库连接失败"));
    if (!saved) {
      logger.Debug("acme账号注册成功，但保存到数据库失败", saved.error());
    } else {
      logger.Debug("acme账号注册并保存成功");
    }
  }
  return client;
}

core::Result<ApplyResult> Apply(const core::Json& params) {
  auto opened = log::Logger::NewLogger(log::kRunLogFile);
  if (!opened) return Fail(core::Errorf("初始化日志文件失败, %w", opened.error()));
  auto logger = std::make_shared<log::Logger>(std::move(*opened));
  // The ACME client's lines go to the run log, bare, for as long as this issuance runs; the
  // logger keeps its own reference, so it never writes to a closed file.
  acme::SetLogWriter(logger);

  const auto email = params.find("email");
  if (email == params.end() || !email->is_string()) return Fail("参数错误：email");
  const auto domains_param = params.find("domains");
  if (domains_param == params.end() || !domains_param->is_string()) {
    return Fail("参数错误：domains");
  }
  // Decoded before GetAcmeClient, so a malformed configuration is reported without contacting the
  // authority, and the credentials are registered for masking ahead of the later steps.
  auto provider_configs = DecodeProviderConfig(params);
  if (!provider_configs) return Fail(provider_configs.error());

  std::shared_ptr<const net::HttpClient> http_client;
  // The proxy's secrets are registered first because the parse error goes into the returned
  // message. Without a proxy http_client stays null, and GetAcmeClient then leaves the client set
  // by NewConfig in place.
  if (const std::string proxy = core::JsonText(params, "proxy"); !proxy.empty()) {
    core::RegisterUrlSecrets(proxy);  // a proxy password
    if (auto parsed = net::ParseUrl(proxy); !parsed) {
      return Fail(core::Sprintf("无效的代理地址: %v", parsed.error()));
    }
    http_client = std::make_shared<net::HttpClient>(
        net::HttpClientOptions{.proxy = proxy, .timeout = std::chrono::seconds(30)});
  }
  const std::string ca = core::JsonText(params, "ca");

  std::vector<std::string> name_servers = kDefaultNameServers;
  if (const auto it = params.find("name_server"); it != params.end()) {
    if (!it->is_string()) return Fail("参数错误：name_server");
    name_servers = SplitTrimmed(it->get<std::string>());
  }
  const core::Duration max_wait = PropagationTimeout(params);

  const std::string domains_text = domains_param->get<std::string>();
  const std::vector<std::string> domains = SplitTrimmed(domains_text);
  logger->Info("正在申请证书，域名: " + domains_text);

  auto client = GetAcmeClient(email->get<std::string>(), kAlgorithm, ca, http_client, *logger);
  if (!client) return Fail(client.error());
  acme::Client& acme_client = **client;
  // The challenges of all names are answered together unless asked otherwise.
  if (const auto it = params.find("validate_one_by_one"); it != params.end()) {
    acme_client.Challenge().SetValidateOneByOne(it->is_boolean() && it->get<bool>());
  }

  // Every domain gets its solver before Obtain is called, so a missing or bad configuration stops
  // the run before a certificate is requested.
  for (const auto& domain : domains) {
    // The domain must be spelled exactly as its key in providerConfig, case included: Example.com
    // does not find example.com.
    const auto config = provider_configs->find(domain);
    if (config == provider_configs->end()) {
      return Fail(core::Sprintf("未配置域名 %s 的验证方式", domain));
    }
    const auto provider = config->second.find("provider");
    if (provider == config->second.end()) {
      return Fail(core::Sprintf("域名 %s 的验证方式配置错误", domain));
    }
    // local is answered over HTTP-01 from the webroot; any other key goes to the provider factory
    // and is answered over DNS-01.
    if (provider->second == "local") {
      const auto webroot = config->second.find("webroot");
      if (webroot == config->second.end()) {
        return Fail(core::Sprintf("域名 %s 的验证配置错误", domain));
      }
      auto http_provider = dnsprov::NewHTTPProvider(webroot->second);
      if (!http_provider) return Fail(http_provider.error());
      acme_client.Challenge().SetDomainHTTP01Provider(domain, *http_provider);
      continue;
    }
    auto dns_provider = GetDNSProvider(provider->second, config->second, http_client, max_wait);
    if (!dns_provider) return Fail(dns_provider.error());
    acme_client.Challenge().SetDomainSolver(
        domain, acme::kDns01,
        acme::NewDns01Challenge(acme_client.GetCore(), acme::Validate, *dns_provider,
                                {acme::AddRecursiveNameservers(name_servers)}));
  }

  auto resource = acme_client.Certificate().Obtain(
      {.domains = domains, .bundle = true, .replaces_cert_id = core::JsonText(params, "replaces")});
  if (!resource) return Fail(resource.error());

  auto [key, cert] = crypto::SplitKeyAndCertificate(resource->certificate);
  // An authority that sends the key with the certificate decides the key; a standard one does
  // not, and then the key is the one the request was made with.
  if (key.empty()) key = resource->private_key;
  core::RegisterSecret(key);

  auto leaf = crypto::ParseCertificate(cert);
  if (!leaf) return Fail(leaf.error());
  // Expiry, name coverage and key match must pass before anything is handed back. A failure here
  // returns neither key nor certificate, although the authority has already issued one.
  if (auto valid = crypto::CheckCertificateExpiration(*leaf); !valid) return Fail(valid.error());
  if (auto checked = CheckIssued(*leaf, key, domains); !checked) return Fail(checked.error());
  return ApplyResult{std::move(key), std::move(cert), leaf->NotBefore(), leaf->NotAfter()};
}

}  // namespace quillon::issue
