// The Alibaba Cloud CDN, DCDN, ESA and OSS targets against their stand-ins, which check each
// request's signature as received and keep what was uploaded; and the checks every Alibaba Cloud
// target makes before its first call.
#include <gtest/gtest.h>

#include <sstream>

#include "acme/scoped_env.h"
#include "core/ascii.h"
#include "deploy/aliyun_cdn.h"
#include "deploy/aliyun_oss.h"
#include "deploy/aliyun_waf.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/aliyun_cdn.h"
#include "fakes/aliyun_esa.h"
#include "fakes/aliyun_oss.h"
#include "fakes/aliyun_waf.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

constexpr char kKeyId[] = "LTAI-deploy-test-id";
constexpr char kKeySecret[] = "deploy-test-secret";

// The order's texts with white space around them, as a pasted certificate may have.
const std::string kPaddedKey = std::string("\n  ") + kTestKey + " \n";
const std::string kPaddedCert = std::string("\t") + kTestCert + "\n\n";

class AliyunTargets : public ::testing::Test {
 protected:
  AliyunTargets() {
    env_vars_.Set("QUILLON_ENDPOINT_ALIYUN_CDN", cdn_.Url());
    env_vars_.Set("QUILLON_ENDPOINT_ALIYUN_DCDN", dcdn_.Url());
    env_vars_.Set("QUILLON_ENDPOINT_ALIYUN_ESA", esa_.Url());
    env_vars_.Set("QUILLON_ENDPOINT_ALIYUN_OSS", oss_.Url());
    env_vars_.Set("QUILLON_ENDPOINT_ALIYUN_WAF", waf_.Url());
  }

  std::string Access(const std::string& secret = kKeySecret) {
    return env_.AddAccess({{"access_key_id", kKeyId}, {"access_key_secret", secret}});
  }
  // A target of `provider` with `fields`, the padded certificate and a credential record.
  Json Target(const std::string& provider, Json fields) {
    fields["provider"] = provider;
    Json target = DeployEnv::Target(std::move(fields), Access());
    target["certificate"] = {{"key", kPaddedKey}, {"cert", kPaddedCert}};
    return target;
  }
  std::size_t CallsMade() const {
    return cdn_.Calls().size() + dcdn_.Calls().size() + esa_.Calls().size() +
           oss_.Requests().size() + waf_.Calls().size();
  }
  std::string DebugLog() const { return env_.RunLog(); }

  quillon::testing::ScopedEnv env_vars_;
  DeployEnv env_;
  fakes::AliyunCdnServer cdn_{{.product = fakes::AliyunCdnServer::Product::kCdn,
                               .access_key_id = kKeyId,
                               .access_key_secret = kKeySecret}};
  fakes::AliyunCdnServer dcdn_{{.product = fakes::AliyunCdnServer::Product::kDcdn,
                                .access_key_id = kKeyId,
                                .access_key_secret = kKeySecret}};
  fakes::AliyunEsaServer esa_{{.access_key_id = kKeyId, .access_key_secret = kKeySecret}};
  fakes::AliyunOssServer oss_{{.access_key_id = kKeyId, .access_key_secret = kKeySecret}};
  fakes::AliyunWafServer waf_{{.access_key_id = kKeyId, .access_key_secret = kKeySecret}};
};

TEST_F(AliyunTargets, CdnSendsTheTrimmedPairAndOssTheStoredOne) {
  cdn_.AddDomain("cdn.example.test");
  oss_.AddBucket("static-site");
  Json cdn = Target("aliyun-cdn", {{"domain", "cdn.example.test"}});
  ASSERT_TRUE(Deploy(cdn, env_.logger()).has_value());
  Json oss =
      Target("aliyun-oss",
             {{"region", "cn-hzjbp-b"}, {"bucket", "static-site"}, {"domain", "s.example.test"}});
  const auto bound = Deploy(oss, env_.logger());
  ASSERT_TRUE(bound.has_value()) << bound.error().Message();

  const auto https = cdn_.Certificates().at("cdn.example.test");
  EXPECT_EQ(https.protocol, "on");
  EXPECT_EQ(https.pub, std::string(core::TrimSpace(kTestCert)));
  EXPECT_EQ(https.pri, std::string(core::TrimSpace(kTestKey)));
  // The PEM texts travel in the body, not in the URL.
  EXPECT_FALSE(cdn_.Calls().back().query.contains("SSLPri"));

  const auto binding = oss_.Cnames().at("static-site").at("s.example.test");
  EXPECT_EQ(binding.certificate, kPaddedCert);
  EXPECT_EQ(binding.private_key, kPaddedKey);
  EXPECT_EQ(binding.force, "true");
  EXPECT_EQ(oss_.Requests().back().target, "/static-site/?cname&comp=add");

  const std::string log = DebugLog();
  EXPECT_NE(log.find("部署到阿里云CDN..."), std::string::npos);
  EXPECT_NE(log.find("部署到阿里云OSS..."), std::string::npos);
  EXPECT_EQ(log.find(kKeySecret), std::string::npos);
}

TEST_F(AliyunTargets, ServiceRefusalsAreReturnedOrWrapped) {
  cdn_.AddDomain("cdn.example.test");
  dcdn_.AddDomain("dcdn.example.test");
  // CDN and OSS give the service's error unchanged.
  Json cdn = Target("aliyun-cdn", {{"domain", "other.example.test"}});
  EXPECT_TRUE(DeployAliCdn(cdn).error().Message().starts_with(
      "SetCdnDomainSSLCertificate: [status code 404] InvalidDomain.NotFound: The domain does not "
      "exist. (RequestId: "));
  Json oss = Target("aliyun-oss",
                    {{"region", ""}, {"bucket", "no-such-bucket"}, {"domain", "s.example.test"}});
  EXPECT_TRUE(DeployOss(oss).error().Message().starts_with(
      "PutBucketCname: [status code 404] NoSuchBucket: The specified bucket does not exist."));

  // A wrong secret is caught by the stand-ins' own signature check.
  Json wrong = Target("aliyun-cdn", {{"domain", "cdn.example.test"}});
  wrong["provider_id"] = Access("not-the-secret");
  EXPECT_TRUE(DeployAliCdn(wrong).error().Message().starts_with(
      "SetCdnDomainSSLCertificate: [status code 400] SignatureDoesNotMatch"));

  // DCDN sends the stored pair as an upload; a refusal is worded.
  Json dcdn = Target("aliyun-dcdn", {{"domain", "dcdn.example.test"}});
  ASSERT_TRUE(Deploy(dcdn, env_.logger()).has_value());
  const auto https = dcdn_.Certificates().at("dcdn.example.test");
  EXPECT_EQ(https.cert_type, "upload");
  EXPECT_EQ(https.pub, kPaddedCert);
  EXPECT_EQ(https.pri, kPaddedKey);
  dcdn_.RefuseNext({403, "Forbidden.NoPermission", "You are not authorized."});
  Json refused = Target("aliyun-dcdn", {{"domain", "dcdn.example.test"}});
  EXPECT_TRUE(DeployAliyunDcdn(refused).error().Message().starts_with(
      "部署证书到 DCDN 失败: SetDcdnDomainSSLCertificate: [status code 403] "
      "Forbidden.NoPermission: You are not authorized. (RequestId: "));
}

TEST_F(AliyunTargets, EsaSiteIdForms) {
  esa_.AddSite(123);
  esa_.AddSite(-5);
  for (const auto& [site_id, sent] : std::vector<std::pair<Json, int64_t>>{
           {"000123", 123}, {"+123", 123}, {123, 123}, {123.9, 123}, {"-5", -5}}) {
    Json config = Target("aliyun-esa", {{"site_id", site_id}});
    const auto uploaded = Deploy(config, env_.logger());
    ASSERT_TRUE(uploaded.has_value()) << site_id << ": " << uploaded.error().Message();
    EXPECT_EQ(config["site_id"], Json(sent)) << site_id;
    EXPECT_EQ(esa_.Calls().back().params.at("SiteId"), std::to_string(sent));
  }
  const auto uploaded = esa_.Certificates().at(123).back();
  EXPECT_EQ(uploaded.certificate, kPaddedCert);
  EXPECT_EQ(uploaded.private_key, kPaddedKey);
  EXPECT_TRUE(uploaded.name.starts_with("123_quillon_")) << uploaded.name;
  EXPECT_EQ(esa_.Calls().back().params.at("Type"), "upload");

  const std::size_t calls = esa_.Calls().size();
  for (const auto& [site_id, error] : std::vector<std::pair<Json, std::string>>{
           {"12.5", "site_id 格式错误: parsing \"12.5\": invalid syntax"},
           {"", "site_id 格式错误: parsing \"\": invalid syntax"},
           {" 12", "site_id 格式错误: parsing \" 12\": invalid syntax"},
           {"+-12", "site_id 格式错误: parsing \"+-12\": invalid syntax"},
           {"9223372036854775808",
            "site_id 格式错误: parsing \"9223372036854775808\": value out "
            "of range"},
           {true, "site_id 格式错误"},
           {Json::array({1}), "site_id 格式错误"},
           {nullptr, "site_id 格式错误"},
       }) {
    Json config = Target("aliyun-esa", {{"site_id", site_id}});
    if (site_id.is_null()) config.erase("site_id");
    EXPECT_EQ(DeployAliyunESA(config).error().Message(), error) << site_id;
  }
  EXPECT_EQ(esa_.Calls().size(), calls);

  Json unknown = Target("aliyun-esa", {{"site_id", "77"}});
  EXPECT_TRUE(DeployAliyunESA(unknown).error().Message().starts_with(
      "上传证书到 ESA 失败: SetCertificate: [status code 404] Site.NotFound"));
}

// Every check of the target configuration comes before the first call, in each target's order.
TEST_F(AliyunTargets, ChecksComeBeforeAnyCall) {
  const std::string id = Access();
  const Json pair = {{"key", kTestKey}, {"cert", kTestCert}};
  const Json no_key = {{"cert", kTestCert}};
  const Json no_cert = {{"key", kTestKey}};
  const std::string number_access = env_.AddAccessText(R"({"access_key_id":"a","port":22})");
  struct Case {
    Json config;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Certificate object, provider_id and the credential record come first for every target.
      {{{"provider", "aliyun-cdn"}, {"provider_id", id}}, "证书不存在"},
      {{{"provider", "aliyun-esa"}, {"provider_id", id}, {"certificate", "pem"}}, "证书不存在"},
      {{{"provider", "aliyun-oss"}, {"certificate", no_key}}, "参数错误：provider_id"},
      {{{"provider", "aliyun-waf"}, {"certificate", pair}, {"provider_id", true}},
       "参数错误：provider_id"},
      {{{"provider", "aliyun-dcdn"}, {"certificate", pair}, {"provider_id", "999"}},
       "API授权不存在：999"},
      {{{"provider", "aliyun-cdn"}, {"certificate", pair}, {"provider_id", number_access}},
       "json: cannot unmarshal number into a text for key \"port\""},
      // aliyun-cdn: domain, key, cert.
      {{{"provider", "aliyun-cdn"}, {"certificate", no_key}, {"provider_id", id}},
       "参数错误：domain"},
      {{{"provider", "aliyun-cdn"}, {"certificate", no_key}, {"provider_id", id}, {"domain", "d"}},
       "证书错误：key"},
      {{{"provider", "aliyun-cdn"}, {"certificate", no_cert}, {"provider_id", id}, {"domain", "d"}},
       "证书错误：cert"},
      // aliyun-dcdn: cert, key, domain, in its own words.
      {{{"provider", "aliyun-dcdn"}, {"certificate", no_cert}, {"provider_id", id}},
       "证书内容不存在或格式错误"},
      {{{"provider", "aliyun-dcdn"}, {"certificate", no_key}, {"provider_id", id}},
       "私钥内容不存在或格式错误"},
      {{{"provider", "aliyun-dcdn"}, {"certificate", pair}, {"provider_id", id}, {"domain", 1}},
       "域名不存在或格式错误"},
      // aliyun-esa: site_id before cert and key.
      {{{"provider", "aliyun-esa"}, {"certificate", no_cert}, {"provider_id", id}},
       "site_id 格式错误"},
      {{{"provider", "aliyun-esa"}, {"certificate", no_cert}, {"provider_id", id}, {"site_id", 1}},
       "证书内容不存在或格式错误"},
      {{{"provider", "aliyun-esa"}, {"certificate", no_key}, {"provider_id", id}, {"site_id", 1}},
       "私钥内容不存在或格式错误"},
      // aliyun-oss: region (and its endpoint), domain, bucket, key, cert.
      {{{"provider", "aliyun-oss"}, {"certificate", no_key}, {"provider_id", id}},
       "参数错误：region"},
      {{{"provider", "aliyun-oss"},
        {"certificate", no_key},
        {"provider_id", id},
        {"region", "cn-x.evil.test/"}},
       "invalid region id \"cn-x.evil.test/\""},
      {{{"provider", "aliyun-oss"}, {"certificate", no_key}, {"provider_id", id}, {"region", ""}},
       "参数错误：domain"},
      {{{"provider", "aliyun-oss"},
        {"certificate", no_key},
        {"provider_id", id},
        {"region", ""},
        {"domain", "d"}},
       "参数错误：bucket"},
      {{{"provider", "aliyun-oss"},
        {"certificate", no_key},
        {"provider_id", id},
        {"region", ""},
        {"domain", "d"},
        {"bucket", "b-1"}},
       "证书错误：key"},
      {{{"provider", "aliyun-oss"},
        {"certificate", no_cert},
        {"provider_id", id},
        {"region", ""},
        {"domain", "d"},
        {"bucket", "b-1"}},
       "证书错误：cert"},
      {{{"provider", "aliyun-oss"},
        {"certificate", pair},
        {"provider_id", id},
        {"region", ""},
        {"domain", "d"},
        {"bucket", "evil.test#"}},
       "invalid bucket name \"evil.test#\": 3 to 63 lower-case letters, digits and hyphens, "
       "beginning and ending with a letter or digit"},
      // aliyun-waf: region (and its client), domain, key, cert.
      {{{"provider", "aliyun-waf"}, {"certificate", no_key}, {"provider_id", id}},
       "参数错误：region"},
      {{{"provider", "aliyun-waf"}, {"certificate", no_key}, {"provider_id", id}, {"region", ""}},
       "invalid region id \"\""},
      {{{"provider", "aliyun-waf"},
        {"certificate", no_key},
        {"provider_id", id},
        {"region", "cn-hangzhou"}},
       "参数错误：domain"},
      {{{"provider", "aliyun-waf"},
        {"certificate", no_key},
        {"provider_id", id},
        {"region", "cn-hangzhou"},
        {"domain", "d"}},
       "证书错误：key"},
      {{{"provider", "aliyun-waf"},
        {"certificate", no_cert},
        {"provider_id", id},
        {"region", "cn-hangzhou"},
        {"domain", "d"}},
       "证书错误：cert"},
  };
  for (const Case& c : cases) {
    Json config = c.config;
    const auto result = Deploy(config, env_.logger());
    ASSERT_FALSE(result.has_value()) << c.config.dump();
    EXPECT_EQ(result.error().Message(), c.error) << c.config.dump();
  }
  EXPECT_EQ(CallsMade(), 0u);
}

TEST(OssCnameAnswer, SuccessNeedsTheRequestIdAndNoError) {
  const std::string refusal =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code>"
      "<Message>denied</Message><RequestId>5F01</RequestId></Error>";
  struct Case {
    long status;
    std::string request_id;
    std::string body;
    std::string error;  // empty: success
  };
  for (const Case& c : std::vector<Case>{
           {200, "5F00", "", ""},
           // Another server's page or an empty answer without the service's request id.
           {200, "", "<html>ok</html>",
            "PutBucketCname: 返回值缺少x-oss-request-id，无法确认成功: <html>ok</html>"},
           {204, "", "", "PutBucketCname: 返回值缺少x-oss-request-id，无法确认成功: "},
           {200, "5F00", refusal,
            "PutBucketCname: [status code 200] AccessDenied: denied (RequestId: 5F01)"},
           {403, "5F00", refusal,
            "PutBucketCname: [status code 403] AccessDenied: denied (RequestId: 5F01)"},
           {502, "", "Bad Gateway", "PutBucketCname: [status code 502] Bad Gateway"},
       }) {
    const auto read = oss::ReadCnameAnswer(c.status, c.request_id, c.body);
    EXPECT_EQ(read ? "" : read.error().Message(), c.error) << c.status << " " << c.body;
  }
  // A long answer is quoted cut short.
  const auto huge = oss::ReadCnameAnswer(500, "", std::string(100000, 'x'));
  EXPECT_LT(huge.error().Message().size(), 1024u);
}

}  // namespace
}  // namespace quillon::deploy
