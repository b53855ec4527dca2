// Deployment to Alibaba Cloud through the whole program: one order deployed to a WAF domain, an OSS
// bucket's custom domain and a CDN domain, each a stand-in that checks the request signatures;
// and an order whose region has no WAF instance.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/ascii.h"
#include "core/json.h"
#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/aliyun_cdn.h"
#include "fakes/aliyun_oss.h"
#include "fakes/aliyun_waf.h"
#include "fakes/cert_service.h"

namespace quillon::testing {
namespace {

constexpr char kFirst[] = "aliyun-token-00000001";
constexpr char kSecond[] = "aliyun-token-00000002";
constexpr char kKeyId[] = "LTAI-e2e-test-id";
constexpr char kKeySecret[] = "aliyun-e2e-secret";

class AliyunDeployFlow : public ::testing::Test {
 protected:
  // The body runs once all members exist, so the URLs of waf_, oss_ and cdn_ are available here
  // even though they are declared after program_.
  AliyunDeployFlow() {
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("QUILLON_ENDPOINT_ALIYUN_WAF", waf_.Url());
    program_.SetEnv("QUILLON_ENDPOINT_ALIYUN_OSS", oss_.Url());
    program_.SetEnv("QUILLON_ENDPOINT_ALIYUN_CDN", cdn_.Url());
  }

  // Brings an order to the point where it can be deployed without issuing anything. The service
  // must know the token before the program's add command, which reads it from standard input, and
  // the row must exist before its key, certificate and targets are written straight into it. A
  // failed ASSERT ends this helper but not the calling test.
  void AddOrder(const std::string& token, const core::Json& targets) {
    service_.AddOrder(token, {"a.example.test", "http://127.0.0.1:1/dir", "2099-12-31 23:59:59"});
    ASSERT_EQ(program_.Run({"add"}, token + "\n").exit_status, 0);
    SetColumns(program_, token,
               {{"key", stored_.key},
                {"cert", stored_.cert},
                {"deploy_provider_config", core::ToJson(targets)}});
  }
  // Works on its own copy of the target and adds the credentials the three fakes were built with,
  // so that their signature checks pass.
  static core::Json Keys(core::Json target) {
    target["access_key_id"] = kKeyId;
    target["access_key_secret"] = kKeySecret;
    return target;
  }

  fakes::CertService service_;
  InstalledProgram program_;
  KeyAndCert stored_ = MakeStoredCert(90);
  fakes::AliyunWafServer waf_{{.access_key_id = kKeyId, .access_key_secret = kKeySecret}};
  fakes::AliyunOssServer oss_{{.access_key_id = kKeyId, .access_key_secret = kKeySecret}};
  fakes::AliyunCdnServer cdn_{{.access_key_id = kKeyId, .access_key_secret = kKeySecret}};
};

TEST_F(AliyunDeployFlow, DeployReachesWafOssAndCdn) {
  waf_.SetInstance("waf_v3_e2e");
  // The domain starts out with an old certificate and an extra port. The deployment has to change
  // the first and keep the second.
  waf_.AddDomain(
      "a.example.test",
      {{"Listen", {{"CertId", "1-cn-hangzhou"}, {"HttpsPorts", {443, 8443}}}},
       {"Redirect", {{"Backends", {{{"Backend", "10.0.0.1"}}}}, {"Loadbalance", "iphash"}}}});
  oss_.AddBucket("static-site");
  cdn_.AddDomain("cdn.example.test");
  // Three targets in one array, so that a single deploy run has to work through them all.
  AddOrder(kFirst,
           core::Json::array({Keys({{"provider", "aliyun-waf"},
                                    {"region", "cn-hangzhou"},
                                    {"domain", "a.example.test"}}),
                              Keys({{"provider", "aliyun-oss"},
                                    {"region", "cn-shanghai"},
                                    {"bucket", "static-site"},
                                    {"domain", "a.example.test"}}),
                              Keys({{"provider", "aliyun-cdn"}, {"domain", "cdn.example.test"}})}));

  const auto run = program_.Run({"deploy", kFirst});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("部署证书成功\n")) << run.out;
  EXPECT_EQ(Column(program_, kFirst, "deploy_status"), "部署成功");
  EXPECT_EQ(AccessRows(program_), "0\n");

  // The order's key and certificate, byte for byte (the CDN's trimmed of surrounding blanks).
  ASSERT_EQ(waf_.Certs().size(), 1u);
  EXPECT_EQ(waf_.Certs()[0].content, stored_.cert);
  EXPECT_EQ(waf_.Certs()[0].key, stored_.key);
  ASSERT_EQ(waf_.Modifications().size(), 1u);
  // Listen is sent back whole: CertId moves from 1-cn-hangzhou to the identifier of the
  // certificate just uploaded, while ports 443 and 8443 stay. Sending the new CertId alone would
  // fail this comparison.
  EXPECT_EQ(waf_.Modifications()[0].listen,
            core::Json({{"CertId", waf_.Certs()[0].identifier}, {"HttpsPorts", {443, 8443}}}));
  // at() throws if the bucket or domain has no binding, which gtest reports as a failure of this
  // test.
  const auto binding = oss_.Cnames().at("static-site").at("a.example.test");
  EXPECT_EQ(binding.certificate, stored_.cert);
  EXPECT_EQ(binding.private_key, stored_.key);
  const auto https = cdn_.Certificates().at("cdn.example.test");
  EXPECT_EQ(https.pub, std::string(core::TrimSpace(stored_.cert)));
  EXPECT_EQ(https.pri, std::string(core::TrimSpace(stored_.key)));

  const auto debug = LogMessages(program_, "DEBUG");
  // The lines are looked up anywhere in the debug log, so other messages may stand between them
  // and their order is not checked.
  for (const char* line : {"部署到阿里云WAF...", "部署到阿里云OSS...", "部署到阿里云CDN..."}) {
    EXPECT_NE(std::find(debug.begin(), debug.end(), line), debug.end()) << line;
  }
  const std::string log = program_.RunLog();
  // The secret is part of the stored target configuration, so it must be kept out of both the
  // output and the log while that configuration is in use.
  EXPECT_EQ(run.out.find(kKeySecret), std::string::npos);
  EXPECT_EQ(log.find(kKeySecret), std::string::npos);
}

TEST_F(AliyunDeployFlow, ARegionWithoutAWafInstanceFailsTheDeployment) {
  // No SetInstance() call comes before this, so the fake has no instance to report for the region.
  AddOrder(
      kSecond,
      core::Json::array({Keys(
          {{"provider", "aliyun-waf"}, {"region", "cn-hangzhou"}, {"domain", "a.example.test"}})}));
  const auto run = program_.Run({"deploy", kSecond});
  // A failed deployment still exits with 0. Callers have to read the outcome from deploy_status,
  // where the cause follows the word for failure.
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(Column(program_, kSecond, "deploy_status"),
            "部署失败, 获取地区实例ID失败: 未找到WAF实例ID，请检查是否已创建WAF实例");
  // The instance lookup is the first step and the last one here: without an instance ID, no
  // certificate may be uploaded and no domain changed.
  EXPECT_EQ(waf_.Actions(), std::vector<std::string>{"DescribeInstance"});
  EXPECT_EQ(AccessRows(program_), "0\n");
}

}  // namespace
}  // namespace quillon::testing
