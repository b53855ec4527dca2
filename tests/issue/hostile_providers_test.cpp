// Every DNS provider the factory serves, pointed at one server that fails or lies (an empty
// object, an HTML page, an echo of the request with status 500, ...): Present and CleanUp never
// report success, end in bounded time, and their error texts carry none of the made-up secrets
// the provider was given.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "acme/scoped_env.h"
#include "core/secret_values.h"
#include "dnsprov/knot_zones.h"
#include "fakes/hostile.h"
#include "issue/provider_factory.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;
using fakes::HostileMode;

// One provider configuration: its settings, and which of them are secrets.
struct Row {
  std::string key;
  ProviderSettings settings;
  std::vector<std::string> secrets;
};

// Recognisable values: long enough to be masked by value, unlike anything a service answers.
std::string Secret(const std::string& key, const std::string& what) {
  return "S3cr3t-" + key + "-" + what + "-Zq7";
}

std::vector<Row> Rows(const std::string& origin) {
  std::vector<Row> rows;
  // `plain` settings are not secrets (user names, regions, URLs); `secret` ones are.
  const auto add = [&](const std::string& key, ProviderSettings plain,
                       const std::vector<std::string>& secret_names) {
    Row row{key, std::move(plain), {}};
    for (const std::string& name : secret_names) {
      row.settings[name] = Secret(key, name);
      row.secrets.push_back(row.settings[name]);
    }
    rows.push_back(std::move(row));
  };
  add("aliyun", {}, {"access_key_id", "access_key_secret"});
  add("aws", {{"region", "us-east-1"}}, {"access_key_id", "secret_access_key"});
  add("azure", {{"environment", "public"}, {"tenant_id", "tenant-0001"}},
      {"client_id", "client_secret"});
  add("baidu", {}, {"access_key", "secret_key"});
  add("btdomain", {{"account_id", "10001"}, {"base_url", origin}}, {"access_key", "secret_key"});
  add("bunny", {}, {"api_key"});
  add("cloudflare", {}, {"api_key"});
  add("cloudns", {{"auth_id", "4242"}}, {"auth_password"});
  add("constellix", {}, {"api_key", "secret_key"});
  add("corvane", {{"auth_user_id", "777"}}, {"api_key"});
  add("edgeone", {}, {"secret_id", "secret_key"});
  add("gcore", {}, {"api_token"});
  add("godaddy", {}, {"api_key", "api_secret"});
  add("huaweicloud", {}, {"access_key", "secret_key"});
  add("namecheap", {{"api_user", "quillon"}}, {"api_key"});
  add("namedotcom", {{"username", "quillon"}}, {"api_token"});
  add("namesilo", {}, {"api_key"});
  add("ns1", {}, {"api_key"});
  add("rainyun", {}, {"api_key"});
  add("spaceship", {}, {"api_key", "api_secret"});
  add("tencentcloud", {}, {"secret_id", "secret_key"});
  add("volcengine", {}, {"access_key", "secret_key"});
  add("webhook",
      {{"url", origin + "/hook"},
       {"method", "POST"},
       {"data", R"({"domain":"__domain__","value":"__keyAuth__"})"},
       {"headers", "Content-Type: application/json"}},
      {});
  add("westcn", {{"username", "quillon"}}, {"password"});
  return rows;
}

// Every QUILLON_ENDPOINT_* a provider or its cloud client reads, pointed at `origin`.
std::vector<std::pair<std::string, std::string>> Endpoints(const std::string& origin,
                                                           const std::string& host) {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name : {"ALIDNS",     "AZURE_ARM",  "AZURE_LOGIN", "BAIDU_DNS",  "BUNNY",
                           "CLOUDFLARE", "CLOUDNS",    "CONSTELLIX",  "CORVANE",    "DNSPOD",
                           "GCORE",      "GODADDY",    "HUAWEI_DNS",  "HUAWEI_IAM", "IPECHO",
                           "NAMECHEAP",  "NAMEDOTCOM", "NAMESILO",    "NS1",        "RAINYUN",
                           "ROUTE53",    "SPACESHIP",  "STS",         "TEO",        "WESTCN"}) {
    env.emplace_back(std::string("QUILLON_ENDPOINT_") + name, origin);
  }
  env.emplace_back("VOLC_HOST", host);
  env.emplace_back("VOLC_SCHEME", "http");
  // Nothing here waits for the record: a lie must not be polled for minutes.
  env.emplace_back("HUAWEICLOUD_POLLING_INTERVAL", "1");
  env.emplace_back("AWS_MAX_RETRIES", "2");
  return env;
}

class HostileProviders : public dnsprov::testing::KnotZones,
                         public ::testing::WithParamInterface<HostileMode> {};

TEST_P(HostileProviders, NoProviderSucceedsOrLeaks) {
  const HostileMode mode = GetParam();
  fakes::HostileServer server(mode);
  const std::string origin = server.Origin();
  const std::string host = origin.substr(origin.find("//") + 2);
  quillon::testing::ScopedEnv env;
  for (const auto& [name, value] : Endpoints(origin, host)) env.Set(name, value);
  // The vendor clients' own limits are a minute or more; silence is waited out for 2 s.
  env.Set("QUILLON_HTTP_TIMEOUT_MAX", "2");

  const std::vector<Row> rows = Rows(origin);

  const std::string token = "hostile-token";
  const std::string key_auth = "hostile-token.thumbprint";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + " against " + std::string(fakes::HostileModeName(mode)));
    const auto shows_no_secret = [&](const std::string& text) {
      for (const std::string& secret : row.secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
      }
      EXPECT_LT(text.size(), 8192u) << "an error text should quote an excerpt, not the answer";
    };
    const auto started = std::chrono::steady_clock::now();
    auto provider = GetDNSProvider(row.key, row.settings, nullptr, 3s);
    if (!provider) {
      // Providers that ask the service while they are built (Azure, Namecheap) fail there.
      EXPECT_EQ(provider.error().Message().find("不支持的"), std::string::npos);
      shows_no_secret(provider.error().Message());
      continue;
    }
    // A webhook proves its work by its status alone: a 2xx answer is its success.
    const bool status_is_proof = row.key == "webhook" && mode != HostileMode::kEchoWith500;
    auto presented = (*provider)->Present("example.test", token, key_auth);
    if (!status_is_proof) {
      EXPECT_FALSE(presented.has_value()) << "Present reported success";
      if (!presented) shows_no_secret(presented.error().Message());
    }
    auto cleaned = (*provider)->CleanUp("example.test", token, key_auth);
    if (!status_is_proof) {
      EXPECT_FALSE(cleaned.has_value()) << "CleanUp reported success";
      if (!cleaned) shows_no_secret(cleaned.error().Message());
    }
    // Constellix's retrying client waits out five retries of a 500 on each call.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 90s);
  }
  EXPECT_EQ(server.RedirectArrivals(), 0) << "a redirect to another origin was followed";
}

INSTANTIATE_TEST_SUITE_P(EveryMode, HostileProviders, ::testing::ValuesIn(fakes::kEveryHostileMode),
                         [](const ::testing::TestParamInfo<HostileMode>& info) {
                           std::string name(fakes::HostileModeName(info.param));
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quillon::issue
