#include "issue/provider_factory.h"

#include <functional>

#include "core/format.h"
#include "dnsprov/aliyun.h"
#include "dnsprov/baidu.h"
#include "dnsprov/btdomain.h"
#include "dnsprov/cloudflare.h"
#include "dnsprov/volcengine.h"
#include "dnsprov/webhook.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;
using Factory =
    std::function<core::Result<std::shared_ptr<acme::DnsProvider>>(const ProviderRequest&)>;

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
  config.webhook.ignore_ssl = r.Get("ignore_ssl").starts_with("1");
  return std::make_shared<dnsprov::webhook::DNSProvider>(std::move(config));
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewAliyunProvider(const ProviderRequest& r) {
  dnsprov::aliyun::Config config = dnsprov::aliyun::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.api_key = r.Get("access_key_id");
  config.secret_key = r.Get("access_key_secret");
  return dnsprov::aliyun::NewDNSProviderConfig(&config);
}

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

// "email" present, even empty, selects the e-mail and global key form; otherwise the key is a
// token.
core::Result<std::shared_ptr<acme::DnsProvider>> NewCloudflareProvider(const ProviderRequest& r) {
  dnsprov::cloudflare::Config config = dnsprov::cloudflare::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  if (r.Has("email")) {
    config.auth_email = r.Get("email");
    config.auth_key = r.Get("api_key");
  } else {
    config.auth_token = r.Get("api_key");
  }
  return dnsprov::cloudflare::NewDNSProviderConfig(&config);
}

core::Result<std::shared_ptr<acme::DnsProvider>> NewBtDomainProvider(const ProviderRequest& r) {
  dnsprov::btdomain::Config config = dnsprov::btdomain::NewDefaultConfig();
  config.settings.propagation_timeout = r.propagation_timeout;
  config.account_id = r.Get("account_id");
  config.access_key = r.Get("access_key");
  config.secret_key = r.Get("secret_key");
  if (r.Has("base_url")) config.base_url = r.Get("base_url");
  return std::make_shared<dnsprov::btdomain::DNSProvider>(std::move(config));
}

// One row per provider key; each provider's issue adds its own.
const std::map<std::string, Factory>& Factories() {
  static const std::map<std::string, Factory> factories = {
      {"aliyun", NewAliyunProvider},         {"baidu", NewBaiduProvider},
      {"btdomain", NewBtDomainProvider},     {"cloudflare", NewCloudflareProvider},
      {"volcengine", NewVolcengineProvider}, {"webhook", NewWebhookProvider},
  };
  return factories;
}

}  // namespace

std::string ProviderRequest::Get(const std::string& name) const {
  const auto it = settings.find(name);
  return it == settings.end() ? "" : it->second;
}

core::Result<std::shared_ptr<acme::DnsProvider>> GetDNSProvider(
    const std::string& key, const ProviderSettings& settings,
    std::shared_ptr<const net::HttpClient> http_client, core::Duration propagation_timeout) {
  const auto factory = Factories().find(key);
  if (factory == Factories().end()) {
    return core::Fail(core::Sprintf("不支持的 DNS Provider: %s", key));
  }
  return factory->second(ProviderRequest{settings, std::move(http_client), propagation_timeout});
}

}  // namespace quillon::issue
