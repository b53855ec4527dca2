/*
 * Turns a provider key and its text settings into a DNS provider for the DNS-01 challenge.
 * GetDNSProvider looks the key up in the table held by Factories, packs the settings, HTTP client
 * and propagation timeout into a ProviderRequest, and calls the function stored there. That
 * function copies the settings into the provider's own Config, whose field names may differ from
 * the setting names, and builds the provider from it. A missing credential travels through these
 * functions as empty text, so a misspelled setting name is not reported by them.
 */
#include "issue/provider_factory.h"

#include <functional>

#include "core/format.h"
#include "dnsprov/aliyun.h"
#include "dnsprov/azure.h"
#include "dnsprov/baidu.h"
#include "dnsprov/btdomain.h"
#include "dnsprov/bunny.h"
#include "dnsprov/cloudflare.h"
#include "dnsprov/cloudns.h"
#include "dnsprov/constellix.h"
#include "dnsprov/corvane.h"
#include "dnsprov/edgeone.h"
#include "dnsprov/gcore.h"
#include "dnsprov/godaddy.h"
#include "dnsprov/huaweicloud.h"
#include "dnsprov/namecheap.h"
#include "dnsprov/namedotcom.h"
#include "dnsprov/namesilo.h"
#include "dnsprov/ns1.h"
#include "dnsprov/rainyun.h"
#include "dnsprov/route53.h"
#include "dnsprov/spaceship.h"
#include "dnsprov/tencentcloud.h"
#include "dnsprov/volcengine.h"
#include "dnsprov/webhook.h"
#include "dnsprov/westcn.h"
#include "net/ignore_ssl.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;
using Factory =
    std::function<core::Result<std::shared_ptr<acme::DnsProvider>>(const ProviderRequest&)>;

// Unlike the other factories, this one does not start from NewDefaultConfig, so the TTL, polling
// interval and HTTP timeout are set by hand. The provider is built directly with make_shared, so
// no setting is refused here: a missing url or data arrives as empty text.
core::Result<std::shared_ptr<acme::DnsProvider>> NewWebhookProvider(const ProviderRequest& r) {
  dnsprov::webhook::Config config;
  config.settings.ttl = 600;
  config.settings.propagation_timeout = r.propagation_timeout;
  config.settings.polling_interval = 2s;
  config.settings.http_timeout = 30s;
  config.webhook.url = r.Get("url");
  config.webhook.data = r.Get("data");
  config.webhook.method = r.Get("method");
  config.webhook.headers = r.Get("headers");
  // The flag comes as text, as the other provider settings do, and is converted here; a missing
  // one is converted from empty text.
  config.webhook.ignore_ssl = net::IgnoreSslText(r.Get("ignore_ssl"));
  return std::make_shared<dnsprov::webhook::DNSProvider>(std::move(config));
}

// access_key_id becomes api_key and access_key_secret becomes secret_key. The catalogue row for
// aliyun lists the same setting names, so renaming one means changing both places.
core::Result<std::shared_ptr<acme::DnsProvider>> NewAliyunProvider(const ProviderRequest& r) {
  dnsprov::aliyun::Config config = dnsprov::aliyun::NewDefaultConfig();
  // Set after NewDefaultConfig, so the caller's timeout replaces the default while settings not
  // assigned here keep theirs.
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_key = r.Get("access_key_id");
  config.secret_key = r.Get("access_key_secret");
  // config is a local, so the pointer is good only during this call.
  return dnsprov::aliyun::NewDNSProviderConfig(&config);
}

// Reads the same two setting names as EdgeOne; the provider key in the domain's configuration
// decides which of the two services gets the credentials.
core::Result<std::shared_ptr<acme::DnsProvider>> NewTencentCloudProvider(const ProviderRequest& r) {
  dnsprov::tencentcloud::Config config = dnsprov::tencentcloud::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.secret_id = r.Get("secret_id");
  config.secret_key = r.Get("secret_key");
  return dnsprov::tencentcloud::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewEdgeOneProvider(const ProviderRequest& r) {
  dnsprov::edgeone::Config config = dnsprov::edgeone::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.secret_id = r.Get("secret_id");
  config.secret_key = r.Get("secret_key");
  return dnsprov::edgeone::NewDNSProviderConfig(&config);
}

// The settings access_key and secret_key go to access_key_id and secret_access_key here, while
// Volcengine reads the same two into fields of the same name.
core::Result<std::shared_ptr<acme::DnsProvider>> NewBaiduProvider(const ProviderRequest& r) {
  dnsprov::baidu::Config config = dnsprov::baidu::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.access_key_id = r.Get("access_key");
  config.secret_access_key = r.Get("secret_key");
  return dnsprov::baidu::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewVolcengineProvider(const ProviderRequest& r) {
  dnsprov::volcengine::Config config = dnsprov::volcengine::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.access_key = r.Get("access_key");
  config.secret_key = r.Get("secret_key");
  return dnsprov::volcengine::NewDNSProviderConfig(&config);
}

// The "environment" text picks the cloud in any case; an unknown one is refused by its own text.
core::Result<std::shared_ptr<acme::DnsProvider>> NewAzureProvider(const ProviderRequest& r) {
  const std::string environment = r.Get("environment");
  // The cloud is resolved first, so an unsupported environment fails before the credentials are
  // read. A missing setting reaches CloudNamed as empty text.
  const auto cloud = cloud::azure::CloudNamed(environment);
  if (!cloud) return core::Fail(core::Sprintf("不支持的 Azure 环境: %s", environment));
  dnsprov::azure::Config config = dnsprov::azure::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.environment = *cloud;
  config.tenant_id = r.Get("tenant_id");
  config.client_id = r.Get("client_id");
  config.client_secret = r.Get("client_secret");
  return dnsprov::azure::NewDNSProviderConfig(&config);
}

// "email" present, even empty, selects the e-mail and global key form; otherwise the key is a
// token.
core::Result<std::shared_ptr<acme::DnsProvider>> NewCloudflareProvider(const ProviderRequest& r) {
  dnsprov::cloudflare::Config config = dnsprov::cloudflare::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  // Has makes the choice because Get returns the same empty text for an absent and an empty
  // setting. With "email": null in providerConfig the driver stores an empty text, so api_key goes
  // to auth_key; with no email entry it goes to auth_token.
  if (r.Has("email")) {
    config.auth_email = r.Get("email");
    config.auth_key = r.Get("api_key");
  } else {
    config.auth_token = r.Get("api_key");
  }
  return dnsprov::cloudflare::NewDNSProviderConfig(&config);
}

// The issuance HTTP client, when there is one, carries GoDaddy's requests.
core::Result<std::shared_ptr<acme::DnsProvider>> NewGoDaddyProvider(const ProviderRequest& r) {
  dnsprov::godaddy::Config config = dnsprov::godaddy::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  // Guarded so that a run without a proxy, where the pointer is null, keeps the client of the
  // default configuration. The other factories here do not read r.http_client.
  if (r.http_client) config.settings.http_client = r.http_client;
  config.api_key = r.Get("api_key");
  config.api_secret = r.Get("api_secret");
  return dnsprov::godaddy::NewDNSProviderConfig(&config);
}

// The second setting is secret_key here, where GoDaddy and Spaceship call it api_secret; using the
// wrong name yields empty text, not an error from Get.
core::Result<std::shared_ptr<acme::DnsProvider>> NewConstellixProvider(const ProviderRequest& r) {
  dnsprov::constellix::Config config = dnsprov::constellix::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_key = r.Get("api_key");
  config.secret_key = r.Get("secret_key");
  return dnsprov::constellix::NewDNSProviderConfig(&config);
}

// The single credential is read from api_token, not from api_key as for Rainyun, Bunny, NameSilo
// and NS1.
core::Result<std::shared_ptr<acme::DnsProvider>> NewGcoreProvider(const ProviderRequest& r) {
  dnsprov::gcore::Config config = dnsprov::gcore::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_token = r.Get("api_token");
  return dnsprov::gcore::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewRainyunProvider(const ProviderRequest& r) {
  dnsprov::rainyun::Config config = dnsprov::rainyun::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_key = r.Get("api_key");
  return dnsprov::rainyun::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewSpaceshipProvider(const ProviderRequest& r) {
  dnsprov::spaceship::Config config = dnsprov::spaceship::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_key = r.Get("api_key");
  config.api_secret = r.Get("api_secret");
  return dnsprov::spaceship::NewDNSProviderConfig(&config);
}

// Takes three credentials and an optional endpoint. make_shared builds the provider directly, so
// unlike the factories that end in NewDNSProviderConfig this one has no error to return.
core::Result<std::shared_ptr<acme::DnsProvider>> NewBtDomainProvider(const ProviderRequest& r) {
  dnsprov::btdomain::Config config = dnsprov::btdomain::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.account_id = r.Get("account_id");
  config.access_key = r.Get("access_key");
  config.secret_key = r.Get("secret_key");
  // Without the check a missing base_url would overwrite the default with empty text. An entry
  // that is present but empty does overwrite it.
  if (r.Has("base_url")) config.base_url = r.Get("base_url");
  return std::make_shared<dnsprov::btdomain::DNSProvider>(std::move(config));
}

// The region is fixed: public zones are global data that every regional endpoint serves.
core::Result<std::shared_ptr<acme::DnsProvider>> NewHuaweiCloudProvider(const ProviderRequest& r) {
  dnsprov::huaweicloud::Config config = dnsprov::huaweicloud::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.access_key_id = r.Get("access_key");
  config.secret_access_key = r.Get("secret_key");
  // Replaces whatever NewDefaultConfig chose; no region setting is read, and the catalogue row for
  // huaweicloud lists none.
  config.region = "cn-north-1";
  return dnsprov::huaweicloud::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewCloudnsProvider(const ProviderRequest& r) {
  dnsprov::cloudns::Config config = dnsprov::cloudns::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.auth_id = r.Get("auth_id");
  config.auth_password = r.Get("auth_password");
  return dnsprov::cloudns::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewNamecheapProvider(const ProviderRequest& r) {
  dnsprov::namecheap::Config config = dnsprov::namecheap::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_user = r.Get("api_user");
  config.api_key = r.Get("api_key");
  return dnsprov::namecheap::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewWestcnProvider(const ProviderRequest& r) {
  dnsprov::westcn::Config config = dnsprov::westcn::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.username = r.Get("username");
  config.password = r.Get("password");
  return dnsprov::westcn::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewCorvaneProvider(const ProviderRequest& r) {
  dnsprov::corvane::Config config = dnsprov::corvane::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_key = r.Get("api_key");
  config.auth_user_id = r.Get("auth_user_id");
  return dnsprov::corvane::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewBunnyProvider(const ProviderRequest& r) {
  dnsprov::bunny::Config config = dnsprov::bunny::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_key = r.Get("api_key");
  return dnsprov::bunny::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewNameSiloProvider(const ProviderRequest& r) {
  dnsprov::namesilo::Config config = dnsprov::namesilo::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_key = r.Get("api_key");
  return dnsprov::namesilo::NewDNSProviderConfig(&config);
}

// Pairs username with api_token, while Namecheap, close in name, pairs api_user with api_key.
core::Result<std::shared_ptr<acme::DnsProvider>> NewNameDotComProvider(const ProviderRequest& r) {
  dnsprov::namedotcom::Config config = dnsprov::namedotcom::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.username = r.Get("username");
  config.api_token = r.Get("api_token");
  return dnsprov::namedotcom::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewNs1Provider(const ProviderRequest& r) {
  dnsprov::ns1::Config config = dnsprov::ns1::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_key = r.Get("api_key");
  return dnsprov::ns1::NewDNSProviderConfig(&config);
}

// This is the factory behind the key aws: a configuration that names route53 as its provider is
// refused by GetDNSProvider.
core::Result<std::shared_ptr<acme::DnsProvider>> NewRoute53Provider(const ProviderRequest& r) {
  dnsprov::route53::Config config = dnsprov::route53::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.access_key_id = r.Get("access_key_id");
  config.secret_access_key = r.Get("secret_access_key");
  // Assigned without a Has check, so a missing region replaces the default with empty text; the
  // catalogue lists region among the settings of aws.
  config.region = r.Get("region");
  return dnsprov::route53::NewDNSProviderConfig(&config);
}

// One row per provider key; each provider's issue adds its own.
const std::map<std::string, Factory>& Factories() {
  // One row per line, so that each provider's change stays its own line.
  // clang-format off
  static const std::map<std::string, Factory> factories = {
      {"aliyun", NewAliyunProvider},
      {"aws", NewRoute53Provider},
      {"azure", NewAzureProvider},
      {"baidu", NewBaiduProvider},
      {"btdomain", NewBtDomainProvider},
      {"bunny", NewBunnyProvider},
      {"cloudflare", NewCloudflareProvider},
      {"cloudns", NewCloudnsProvider},
      {"constellix", NewConstellixProvider},
      {"corvane", NewCorvaneProvider},
      {"edgeone", NewEdgeOneProvider},
      {"gcore", NewGcoreProvider},
      {"godaddy", NewGoDaddyProvider},
      {"huaweicloud", NewHuaweiCloudProvider},
      {"namecheap", NewNamecheapProvider},
      {"namedotcom", NewNameDotComProvider},
      {"namesilo", NewNameSiloProvider},
      {"ns1", NewNs1Provider},
      {"rainyun", NewRainyunProvider},
      {"spaceship", NewSpaceshipProvider},
      {"tencentcloud", NewTencentCloudProvider},
      {"volcengine", NewVolcengineProvider},
      {"webhook", NewWebhookProvider},
      {"westcn", NewWestcnProvider},
  };
  // clang-format on
  return factories;
}

}  // namespace

// A missing setting gives empty text, the same as one set to empty, so code that must tell them
// apart asks Has first. The result is a copy and does not depend on the settings staying alive.
std::string ProviderRequest::Get(const std::string& name) const {
  const auto it = settings.find(name);
  return it == settings.end() ? "" : it->second;
}

// Finds the factory for the key and returns what it makes, errors included. The key must match a
// table entry exactly, case included: "Cloudflare" is not found. "local" is not in the table
// either; Apply handles it before coming here.
core::Result<std::shared_ptr<acme::DnsProvider>> GetDNSProvider(
    const std::string& key, const ProviderSettings& settings,
    std::shared_ptr<const net::HttpClient> http_client, core::Duration propagation_timeout) {
  // Factories returns the same static map on each call, so this iterator may be compared with
  // end() from the second call.
  const auto factory = Factories().find(key);
  if (factory == Factories().end()) {
    return core::Fail(core::Sprintf("不支持的 DNS Provider: %s", key));
  }
  return factory->second(ProviderRequest{settings, std::move(http_client), propagation_timeout});
}

}  // namespace quillon::issue
