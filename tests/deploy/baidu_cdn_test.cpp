// The Baidu Cloud CDN target against the PutCert stand-in, which recomputes every bce-auth-v1
// signature from the request as received.
#include "deploy/baidu_cdn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "acme/scoped_env.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/baidu_cdn.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

class BaiduCdnTarget : public ::testing::Test {
 protected:
  BaiduCdnTarget() { baidu_.AddDomain("cdn.example.test"); }

  Json Target(const Json& access = {{"access_key", "bce-cdn-test-ak"},
                                    {"secret_key", "bce-cdn-test-sk"}}) {
    return DeployEnv::Target({{"provider", "baidu-cdn"}, {"domain", "cdn.example.test"}},
                             env_.AddAccess(access));
  }

  fakes::BaiduCdnServer baidu_{{}};
  quillon::testing::ScopedEnv endpoint_{{"QUILLON_ENDPOINT_BAIDU_CDN", baidu_.Url()}};
  DeployEnv env_;
};

TEST_F(BaiduCdnTarget, UploadsTheCertificateToTheDomainWithHttpsOn) {
  Json config = Target();
  const auto before = std::chrono::system_clock::now();
  const auto result = Deploy(config, env_.logger());
  ASSERT_TRUE(result.has_value()) << result.error().Message();

  const auto uploads = baidu_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].domain, "cdn.example.test");
  EXPECT_EQ(uploads[0].https_enable, "ON");
  EXPECT_EQ(uploads[0].server_data, kTestCert);
  EXPECT_EQ(uploads[0].private_data, kTestKey);
  std::smatch name;
  ASSERT_TRUE(std::regex_match(uploads[0].cert_name, name,
                               std::regex(R"(cdn\.example\.test_quillon_(\d{13}))")))
      << uploads[0].cert_name;
  const auto millis = std::chrono::milliseconds(std::stoll(name[1]));
  EXPECT_LE(std::chrono::abs(std::chrono::system_clock::time_point(millis) - before),
            std::chrono::seconds(30));
  EXPECT_EQ(baidu_.Calls().at(0).error_code, "");
  EXPECT_NE(env_.RunLog().find("部署到百度云CDN..."), std::string::npos);
}

TEST_F(BaiduCdnTarget, ChecksEverySettingBeforeAnyCall) {
  const std::string good = env_.AddAccess({{"access_key", "ak"}, {"secret_key", "sk"}});
  const std::string numeric = env_.AddAccessText(R"({"access_key":"ak","secret_key":7})");
  const Json target =
      DeployEnv::Target({{"provider", "baidu-cdn"}, {"domain", "cdn.example.test"}}, good);
  struct Case {
    Json changes;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"certificate", "pem"}, {"provider_id", nullptr}}, "证书不存在"},
           {{{"provider_id", nullptr}, {"domain", nullptr}}, "参数错误：provider_id"},
           {{{"provider_id", "999"}, {"domain", nullptr}}, "API授权不存在：999"},
           {{{"provider_id", numeric}}, ""},  // the decoder's own text
           {{{"domain", 5}, {"certificate", Json{{"cert", kTestCert}}}}, "参数错误：domain"},
           {{{"certificate", Json{{"cert", kTestCert}}}}, "证书错误：key"},
           {{{"certificate", Json{{"key", kTestKey}}}}, "证书错误：cert"},
           {{{"domain", "cdn.example.test/../x"}},
            R"(修改域名证书失败: invalid domain "cdn.example.test/../x")"},
           {{{"domain", ""}}, R"(修改域名证书失败: invalid request path "/v2//certificates")"},
       }) {
    Json config = DeployEnv::Patched(target, c.changes);
    const auto result = DeployBaiduCdn(config);
    ASSERT_FALSE(result.has_value()) << c.changes;
    if (c.error.empty()) {
      EXPECT_NE(result.error().Message().find("json: cannot unmarshal"), std::string::npos)
          << result.error().Message();
    } else {
      EXPECT_EQ(result.error().Message(), c.error);
    }
  }
  EXPECT_TRUE(baidu_.Calls().empty());
}

TEST_F(BaiduCdnTarget, RefusalsAreWordedAsAFailedCertificateChange) {
  struct Case {
    Json config;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {DeployEnv::Patched(Target(), {{"domain", "other.example.test"}}),
            "修改域名证书失败: [status code 404] NoSuchDomain: The domain does not exist."},
           {Target({{"access_key", "bce-cdn-test-ak"}, {"secret_key", "wrong"}}),
            "修改域名证书失败: [status code 400] SignatureDoesNotMatch: "},
       }) {
    Json config = c.config;
    const auto result = DeployBaiduCdn(config);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Message().starts_with(c.error)) << result.error().Message();
  }
  EXPECT_TRUE(baidu_.Uploads().empty());
}

}  // namespace
}  // namespace quillon::deploy
