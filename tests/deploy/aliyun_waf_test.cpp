// The Alibaba Cloud WAF target against the WAF stand-in: a new certificate in the region's
// instance and a ModifyDomain that carries every setting of the domain's description with only
// the certificate changed; each step's failure in its own words.
#include "deploy/aliyun_waf.h"

#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/aliyun_waf.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;
using Refusal = fakes::AliyunRpcServer::Refusal;

constexpr char kDomain[] = "waf.example.test";

// A domain as DescribeDomainDetail describes it, HTTPS on ports 443 and 8443.
Json Description() {
  return {
      {"Status", 1},
      {"DomainId", "waf.example.test-waf"},
      {"CertDetail", {{"Id", "9001-cn-hangzhou"}, {"Name", "old"}}},
      {"Listen",
       {{"CertId", "9001-cn-hangzhou"},
        {"HttpPorts", {80}},
        {"HttpsPorts", {443, 8443}},
        {"Http2Enabled", true},
        {"TLSVersion", "tlsv1.2"},
        {"EnableTLSv3", true},
        {"CipherSuite", 99},
        {"CustomCiphers", {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384"}},
        {"FocusHttps", true},
        {"IPv6Enabled", false},
        {"ProtectionResource", "share"},
        {"ExclusiveIp", false},
        {"XffHeaderMode", 2},
        {"XffHeaders", {"X-Real-IP"}}}},
      {"Redirect",
       {{"Backends", {{{"Backend", "10.0.0.1"}}, {{"Backend", "origin.example.test"}}}},
        {"BackupBackends", {{{"Backend", "10.0.0.9"}}}},
        {"Loadbalance", "roundRobin"},
        {"ConnectTimeout", 5},
        {"ReadTimeout", 120},
        {"WriteTimeout", 120},
        {"Keepalive", true},
        {"KeepaliveRequests", 1000},
        {"KeepaliveTimeout", 15},
        {"Retry", true},
        {"SniEnabled", true},
        {"SniHost", "origin.example.test"},
        {"FocusHttpBackend", false},
        {"XffProto", true},
        {"RequestHeaders", {{{"Key", "X-From"}, {"Value", "waf"}}}}}},
  };
}

class AliyunWafTarget : public ::testing::Test {
 protected:
  AliyunWafTarget() { env_vars_.Set("QUILLON_ENDPOINT_ALIYUN_WAF", waf_.Url()); }

  Json Target() {
    const std::string id = env_.AddAccess(
        {{"access_key_id", "LTAI-waf-test-id"}, {"access_key_secret", "waf-test-secret"}});
    return DeployEnv::Target(
        {{"provider", "aliyun-waf"}, {"region", "cn-hangzhou"}, {"domain", kDomain}}, id);
  }
  std::string Failure() {
    Json config = Target();
    auto result = DeployAliyunWaf(config);
    return result ? "" : result.error().Message();
  }

  quillon::testing::ScopedEnv env_vars_;
  DeployEnv env_;
  fakes::AliyunWafServer waf_{{}};
};

TEST_F(AliyunWafTarget, SwitchesTheDomainToANewCertificateKeepingItsSettings) {
  waf_.SetInstance("waf_v3prepaid_public_cn-test");
  waf_.AddDomain(kDomain, Description());
  Json config = Target();
  const auto deployed = Deploy(config, env_.logger());
  ASSERT_TRUE(deployed.has_value()) << deployed.error().Message();
  EXPECT_NE(env_.RunLog().find("部署到阿里云WAF..."), std::string::npos);

  EXPECT_EQ(waf_.Actions(), (std::vector<std::string>{"DescribeInstance", "DescribeDomainDetail",
                                                      "CreateCerts", "ModifyDomain"}));
  // The certificate and key reach the WAF as the order has them, in CreateCerts' query.
  ASSERT_EQ(waf_.Certs().size(), 1u);
  const auto cert = waf_.Certs()[0];
  EXPECT_EQ(cert.content, kTestCert);
  EXPECT_EQ(cert.key, kTestKey);
  EXPECT_EQ(cert.instance_id, "waf_v3prepaid_public_cn-test");
  const std::string prefix = std::string(kDomain) + "_quillon_";
  ASSERT_TRUE(cert.name.starts_with(prefix)) << cert.name;
  EXPECT_EQ(cert.name.size(), prefix.size() + 13) << "Unix milliseconds: " << cert.name;
  EXPECT_EQ(waf_.Calls()[2].query.at("CertKey"), kTestKey);

  // Ports 443 and 8443 and every other setting go back unchanged with the new CertId.
  ASSERT_EQ(waf_.Modifications().size(), 1u);
  const auto modified = waf_.Modifications()[0];
  EXPECT_EQ(modified.domain, kDomain);
  Json listen = Description()["Listen"];
  listen["CertId"] = cert.identifier;
  EXPECT_EQ(modified.listen, listen);
  EXPECT_EQ(modified.listen["HttpsPorts"], Json({443, 8443}));
  Json redirect = Description()["Redirect"];
  redirect["Backends"] = {"10.0.0.1", "origin.example.test"};
  redirect["BackupBackends"] = {"10.0.0.9"};
  EXPECT_EQ(modified.redirect, redirect);
  const auto params = waf_.Calls()[3].params;
  EXPECT_EQ(params.at("RegionId"), "cn-hangzhou");
  EXPECT_EQ(params.at("InstanceId"), "waf_v3prepaid_public_cn-test");

  // The domain now reads back with the new certificate and the same backends.
  EXPECT_EQ(waf_.Description(kDomain)["Listen"]["CertId"], cert.identifier);
  EXPECT_EQ(waf_.Description(kDomain)["Redirect"]["Backends"],
            Description()["Redirect"]["Backends"]);
}

TEST_F(AliyunWafTarget, EachStepFailsInItsOwnWords) {
  // No WAF instance in the region.
  EXPECT_EQ(Failure(), "获取地区实例ID失败: 未找到WAF实例ID，请检查是否已创建WAF实例");
  EXPECT_EQ(waf_.Actions(), std::vector<std::string>{"DescribeInstance"});
  waf_.AnswerNext("DescribeInstance", Json{{"InstanceId", ""}});
  EXPECT_EQ(Failure(), "获取地区实例ID失败: 未找到WAF实例ID，请检查是否已创建WAF实例");

  waf_.SetInstance("waf-1");
  waf_.AnswerNext("DescribeInstance", Refusal{403, "Forbidden.RAM", "User not authorized."});
  EXPECT_TRUE(
      Failure().starts_with("获取地区实例ID失败: DescribeInstance: [status code 403] "
                            "Forbidden.RAM: User not authorized. (RequestId: "));

  // A domain the instance does not protect.
  EXPECT_TRUE(Failure().starts_with(
      "获取域名配置详情失败: DescribeDomainDetail: [status code 400] Waf.Domain.NotExist: "));

  waf_.AddDomain(kDomain, Description());
  waf_.AnswerNext("CreateCerts", Refusal{400, "Waf.Cert.Invalid", "The certificate is bad."});
  EXPECT_TRUE(Failure().starts_with(
      "创建证书失败: CreateCerts: [status code 400] Waf.Cert.Invalid: The certificate is bad."));
  waf_.AnswerNext("CreateCerts", Json::object());
  EXPECT_TRUE(
      Failure().starts_with("创建证书失败: CreateCerts: the answer carries no "
                            "CertIdentifier"));
  EXPECT_TRUE(waf_.Certs().empty());

  // The created certificate stays when the domain cannot be switched to it.
  waf_.AnswerNext("ModifyDomain", Refusal{400, "Waf.Domain.Locked", "The domain is locked."});
  EXPECT_TRUE(Failure().starts_with(
      "更新证书失败: ModifyDomain: [status code 400] Waf.Domain.Locked: The domain is locked."));
  EXPECT_EQ(waf_.Certs().size(), 1u);
  EXPECT_EQ(waf_.Description(kDomain)["Listen"]["CertId"], "9001-cn-hangzhou");
}

TEST(AssignDomain, CopiesWhatIsPresentAndLeavesTheRestUnset) {
  const Json request = {{"Listen", {{"CertId", "new-cn-hangzhou"}}}};
  // Absent list elements stay absent in their place; null settings are not copied; ports are
  // narrowed to 32 bits; CertId stays the request's.
  const Json description = {
      {"Listen",
       {{"CertId", "old"},
        {"HttpsPorts", {443, nullptr, 4294967739LL}},
        {"TLSVersion", nullptr},
        {"Http2Enabled", false}}},
      {"Redirect",
       {{"Backends", {{{"Backend", "10.0.0.1"}}, nullptr, Json::object()}},
        {"Loadbalance", "iphash"},
        {"SniHost", nullptr},
        {"RequestHeaders", {{{"Key", "A"}}, {{"Key", "B"}, {"Value", "2"}}}}}},
  };
  EXPECT_EQ(assignDomain(description, request),
            Json({{"Listen",
                   {{"CertId", "new-cn-hangzhou"},
                    {"HttpsPorts", {443, nullptr, 443}},
                    {"Http2Enabled", false}}},
                  {"Redirect",
                   {{"Backends", {"10.0.0.1", nullptr, nullptr}},
                    {"Loadbalance", "iphash"},
                    {"RequestHeaders", {{{"Key", "A"}}, {{"Key", "B"}, {"Value", "2"}}}}}}}));

  // Only Redirect described: Listen keeps just the certificate; nothing described: no change.
  EXPECT_EQ(assignDomain({{"Redirect", {{"Loadbalance", "leastTime"}}}}, request),
            Json({{"Listen", {{"CertId", "new-cn-hangzhou"}}},
                  {"Redirect", {{"Loadbalance", "leastTime"}}}}));
  EXPECT_EQ(assignDomain(nullptr, request), request);
  EXPECT_EQ(assignDomain({{"Listen", nullptr}}, request), request);
}

}  // namespace
}  // namespace quillon::deploy
