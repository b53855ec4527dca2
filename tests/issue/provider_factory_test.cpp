// The factory rows of the vendor providers: which settings fill which fields.
#include "issue/provider_factory.h"

#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "dnsprov/btdomain.h"
#include "fakes/btdomain.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;

core::Result<std::shared_ptr<acme::DnsProvider>> Build(const std::string& key,
                                                       const ProviderSettings& settings) {
  return GetDNSProvider(key, settings, nullptr, 75s);
}

TEST(VendorProviderRows, ReadTheirSettings) {
  EXPECT_EQ(Build("aliyun", {{"access_key_id", "id"}}).error().Message(),
            "alicloud: ram role or credentials missing");
  auto aliyun = Build("aliyun", {{"access_key_id", "id"}, {"access_key_secret", "secret"}});
  ASSERT_TRUE(aliyun.has_value()) << aliyun.error().Message();
  EXPECT_EQ((*aliyun)->Timeout()->timeout, 75s);  // the issuance's wait, not the default

  // The catalogue example keeps "email" (empty): the e-mail and key form, which then lacks its
  // e-mail. Without the member the key is a token.
  EXPECT_EQ(Build("cloudflare", {{"api_key", "k"}, {"email", ""}}).error().Message(),
            "cloudflare: invalid credentials: authEmail and authKey must be set together");
  EXPECT_TRUE(Build("cloudflare", {{"api_key", "k"}}).has_value());
  EXPECT_TRUE(Build("cloudflare", {{"api_key", "k"}, {"email", "ops@example.test"}}).has_value());
  EXPECT_EQ(Build("Cloudflare", {}).error().Message(), "不支持的 DNS Provider: Cloudflare");
}

TEST(VendorProviderRows, HuaweiCloudReadsAccessAndSecretKey) {
  EXPECT_EQ(Build("huaweicloud", {{"access_key", "ak"}}).error().Message(),
            "huaweicloud: credentials missing");
  auto huawei = Build("huaweicloud", {{"access_key", "ak"}, {"secret_key", "sk"}});
  ASSERT_TRUE(huawei.has_value()) << huawei.error().Message();
  EXPECT_EQ((*huawei)->Timeout()->timeout, 75s);
}

TEST(VendorProviderRows, BtDomainBaseUrlSettingWinsOverTheEnvironment) {
  fakes::BtDomainServer bt({});
  const int64_t id = bt.AddDomain("example.test");
  const ProviderSettings credentials = {{"account_id", "bt-account-7"},
                                        {"access_key", "bt-access-key"},
                                        {"secret_key", "bt-secret-key"}};
  testing::ScopedEnv env{{"BTDOMAIN_BASE_URL", bt.Url()}};
  auto from_env = Build("btdomain", credentials);
  ASSERT_TRUE(from_env.has_value());
  auto* provider = dynamic_cast<dnsprov::btdomain::DNSProvider*>(from_env->get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->GetDomainId("example.test")->id, id);

  ProviderSettings elsewhere = credentials;
  elsewhere["base_url"] = "http://127.0.0.1:1";  // nothing listens there
  auto from_setting = Build("btdomain", elsewhere);
  ASSERT_TRUE(from_setting.has_value());
  provider = dynamic_cast<dnsprov::btdomain::DNSProvider*>(from_setting->get());
  EXPECT_FALSE(provider->GetDomainId("example.test").has_value());  // nothing listens there
  EXPECT_EQ(provider->Timeout()->timeout, 75s);
}

TEST(VendorProviderRows, BaiduAndVolcengineReadAccessAndSecretKey) {
  EXPECT_EQ(Build("baidu", {}).error().Message(), "baiducloud: credentials missing");
  EXPECT_EQ(Build("volcengine", {{"access_key", "ak"}}).error().Message(),
            "volcengine: missing credentials");
  for (const char* key : {"baidu", "volcengine"}) {
    auto provider = Build(key, {{"access_key", "ak"}, {"secret_key", "sk"}});
    ASSERT_TRUE(provider.has_value()) << key << ": " << provider.error().Message();
    EXPECT_EQ((*provider)->Timeout()->timeout, 75s) << key;
  }
}

}  // namespace
}  // namespace quillon::issue
