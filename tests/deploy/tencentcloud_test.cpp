// The Tencent Cloud targets against the SSL service stand-in, which recomputes every TC3
// signature from the request as received, checks that an upload's key belongs to its
// certificate, and keeps what was uploaded and deployed.
#include "deploy/tencentcloud.h"

#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "cert_factory.h"
#include "core/ascii.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/tencent_ssl.h"

namespace quillon::deploy {
namespace {

using core::Json;
using fakes::TencentSslServer;
using testing::DeployEnv;

// The secret that signs calls unless a test passes Access another one; a different secret gets the
// upload refused with AuthFailure.SignatureFailure.
constexpr char kSecretKey[] = "ssl-test-secret";

// Each test gets its own fixture: a new RSA key with a certificate made from it, a store for
// access records and a local SSL server whose address reaches the code under test through an
// environment variable. Target builds a configuration, Run sends it through the dispatcher, and
// the test then reads the calls, certificates and deployments that ssl_ recorded. Those records
// add up over the runs of one test, so tests look at the newest entry or compare counts.
class TencentCloudTarget : public ::testing::Test {
 protected:
  TencentCloudTarget() {
    // Both halves come from one key, because the server refuses an upload whose key does not match
    // its certificate.
    auto key = quillon::testing::MakeRsaKey();
    key_ = quillon::testing::KeyPem(key.get(), quillon::testing::KeyForm::kPkcs8);
    cert_ = quillon::testing::MakeCertificatePem(key.get());
  }

  // Adds a further access record on each call and returns its id, which a configuration carries as
  // provider_id.
  std::string Access(const std::string& secret_key = kSecretKey) {
    return env_.AddAccess({{"secret_id", "AKID-ssl-test-id"}, {"secret_key", secret_key}});
  }
  // A stored configuration of `provider` with `fields`, as the orchestration hands it over.
  Json Target(const std::string& provider, Json fields) {
    fields["provider"] = provider;
    Json config = DeployEnv::Target(fields, Access());
    // Sets the fixture's own matching pair last; a test that needs another pair has to overwrite
    // it after Target returns.
    config["certificate"] = {{"key", key_}, {"cert", cert_}};
    return config;
  }
  core::Status Run(Json config) { return Deploy(config, env_.logger()); }

  DeployEnv env_;
  TencentSslServer ssl_;
  // Has to stay below ssl_: members are initialised in order of declaration, and this one asks the
  // running server for its address.
  quillon::testing::ScopedEnv endpoint_{{"QUILLON_ENDPOINT_TENCENT_SSL", ssl_.Url()}};
  std::string key_;
  std::string cert_;
};

TEST_F(TencentCloudTarget, DomainsAreUploadedThenDeployedByName) {
  struct Case {
    std::string provider;
    std::string resource_type;
    std::string log;
  };
  for (const Case& c : std::vector<Case>{{"tencentcloud-cdn", "cdn", "部署到腾讯云CDN..."},
                                         {"tencentcloud-teo", "teo", "部署到腾讯云EdgeOne..."},
                                         {"tencentcloud-waf", "waf", "部署到腾讯云WAF..."}}) {
    // Blanks around the list and around each name are dropped.
    Json config = Target(c.provider, {{"domain", "  a.example.test , b.example.test\n"}});
    const auto result = Run(config);
    ASSERT_TRUE(result.has_value()) << c.provider << ": " << result.error().Message();
    const auto deployed = ssl_.Deployments().back();
    EXPECT_EQ(deployed.resource_type, c.resource_type);
    EXPECT_EQ(deployed.instance_ids,
              (std::vector<std::string>{"a.example.test", "b.example.test"}));
    // All three runs upload the same pair, so the first certificate held is the one that each
    // deployment must name.
    EXPECT_EQ(deployed.certificate_id, ssl_.Certificates().front().id);
    EXPECT_NE(env_.RunLog().find(c.log), std::string::npos) << c.provider;
  }

  // Every call went to the default region in Chinese; the same certificate was held only once.
  const auto calls = ssl_.Calls();
  // Three providers with one upload and one deployment each make six calls. The assertion also
  // protects the indexing below.
  ASSERT_EQ(calls.size(), 6u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.error_code, "") << call.action;
    EXPECT_EQ(call.region, "ap-beijing");
    EXPECT_EQ(call.language, "zh-CN");
  }
  EXPECT_EQ(calls[0].action, "UploadCertificate");
  // Repeatable is sent as false, which goes with the count below: three uploads leave one
  // certificate.
  EXPECT_EQ(calls[0].params.at("Repeatable"), false);
  EXPECT_EQ(calls[1].action, "DeployCertificateInstance");
  EXPECT_EQ(ssl_.Certificates().size(), 1u);
}

TEST_F(TencentCloudTarget, PairReachesTheServiceAsStoredWithoutSurroundingBlanks) {
  Json config = Target("tencentcloud-cdn", {{"domain", "a.example.test"}});
  // The key gets blanks in front and the certificate gets them behind, so trimming is exercised at
  // both ends.
  config["certificate"] = {{"key", "\n " + key_}, {"cert", cert_ + "\n\t"}};
  ASSERT_TRUE(Run(config).has_value());
  const auto held = ssl_.Certificates();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].public_key, core::TrimSpace(cert_));
  EXPECT_EQ(held[0].private_key, core::TrimSpace(key_));
  // Compares with the untrimmed PEM, so a change to the line breaks inside the certificate would
  // show up here.
  EXPECT_EQ(held[0].public_key + "\n", cert_);  // only the final line feed is gone
}

// A COS instance id is built as region|bucket|domain, and the same region also goes out with the
// call. With no region, or with one that is not text such as 5, both places use ap-beijing.
TEST_F(TencentCloudTarget, CosDeploysToRegionBucketAndDomain) {
  for (const auto& [region, header, id] : std::vector<std::tuple<Json, std::string, std::string>>{
           {nullptr, "ap-beijing", "ap-beijing|shop-1250000000|cdn.example.test"},
           {5, "ap-beijing", "ap-beijing|shop-1250000000|cdn.example.test"},
           {"ap-guangzhou", "ap-guangzhou", "ap-guangzhou|shop-1250000000|cdn.example.test"},
       }) {
    Json fields = {{"domain", "cdn.example.test"}, {"bucket", "shop-1250000000"}};
    // The null row leaves the field out altogether instead of storing a null.
    if (!region.is_null()) fields["region"] = region;
    ASSERT_TRUE(Run(Target("tencentcloud-cos", fields)).has_value()) << region.dump();
    EXPECT_EQ(ssl_.Deployments().back().resource_type, "cos");
    EXPECT_EQ(ssl_.Deployments().back().instance_ids, std::vector<std::string>{id});
    EXPECT_EQ(ssl_.Calls().back().region, header);
  }
}

// Calls DeployToTX directly and expects each refusal before any request leaves. The rows cover the
// certificate, its two parts, provider_id, the access record and finally resource_type.
TEST_F(TencentCloudTarget, ChecksBeforeAnyCall) {
  const std::string id = Access();
  const Json pair = {{"key", key_}, {"cert", cert_}};
  // Written as raw text so that secret_key can be a number; the record exists, but reading it has
  // to fail.
  const std::string bad_record = env_.AddAccessText(R"({"secret_id":"a","secret_key":1})");
  struct Case {
    Json config;
    std::string error;
  };
  // No row has a resource_type, so a row whose own check stopped working would show that last
  // error instead. The id 999.5 is looked up without its fraction, as 999.
  for (const Case& c : std::vector<Case>{
           {{{"provider_id", id}}, "证书不存在"},
           {{{"certificate", "pem"}, {"provider_id", id}}, "证书不存在"},
           {{{"certificate", {{"cert", cert_}}}, {"provider_id", id}}, "证书错误：key"},
           {{{"certificate", {{"key", key_}, {"cert", 1}}}, {"provider_id", id}}, "证书错误：cert"},
           {{{"certificate", pair}}, "参数错误：provider_id"},
           {{{"certificate", pair}, {"provider_id", true}}, "参数错误：provider_id"},
           {{{"certificate", pair}, {"provider_id", 999.5}}, "API授权不存在：999"},
           {{{"certificate", pair}, {"provider_id", bad_record}},
            "json: cannot unmarshal number into a text for key \"secret_key\""},
           // Only the dispatcher names the product; a direct call without it is refused.
           {{{"certificate", pair}, {"provider_id", id}}, "参数错误：resource_type"},
       }) {
    Json config = c.config;
    config["domain"] = "a.example.test";
    EXPECT_EQ(DeployToTX(config).error().Message(), c.error) << c.config.dump();
  }
  // Holds for the table as a whole: not one row may have reached the server.
  EXPECT_EQ(ssl_.RequestCount(), 0);
}

// Domain and bucket are read after the upload, so a bad target still costs one UploadCertificate
// call but creates no deployment. A domain of the wrong type, such as 7, is reported like a
// missing one.
TEST_F(TencentCloudTarget, TargetSettingsAreCheckedAfterTheUpload) {
  struct Case {
    std::string provider;
    Json fields;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"tencentcloud-waf", Json::object(), "参数错误：domain"},
           {"tencentcloud-teo", {{"domain", 7}}, "参数错误：domain"},
           {"tencentcloud-cos", {{"bucket", "b"}}, "参数错误：domain"},
           {"tencentcloud-cos", {{"domain", "a.example.test"}}, "参数错误：bucket"},
       }) {
    // The rows share one server whose call list keeps growing, so the check is for exactly one
    // more call than before.
    const auto before = ssl_.Calls().size();
    EXPECT_EQ(Run(Target(c.provider, c.fields)).error().Message(), c.error) << c.provider;
    const auto calls = ssl_.Calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().action, "UploadCertificate");
  }
  EXPECT_TRUE(ssl_.Deployments().empty());
}

// An answer that names a running task must end as an error carrying that task's id, here 42,
// because no new deployment was created.
TEST_F(TencentCloudTarget, RunningTaskIsReportedWithItsRecordId) {
  ssl_.SetRunningTask(42);
  EXPECT_EQ(Run(Target("tencentcloud-teo", {{"domain", "a.example.test"}})).error().Message(),
            "腾讯云当前存在部署中的任务，未创建新的部署任务，部署中的任务ID为：42");
  EXPECT_TRUE(ssl_.Deployments().empty());
}

TEST_F(TencentCloudTarget, UnusableAnswersAreErrors) {
  using Raw = TencentSslServer::Raw;
  struct Case {
    std::string action;
    TencentSslServer::Answer answer;
    std::string error;
  };
  // A Json answer is the content of the response, to which the server adds a RequestId, as the
  // first expected text shows; a Raw answer is the whole body, with an optional status.
  // DeployStatus as the text "1" counts as absent, and an empty RepeatCertId counts as no id.
  for (const Case& c : std::vector<Case>{
           {"DeployCertificateInstance", Json{{"DeployRecordId", 7}},
            "部署证书失败: 响应中没有DeployStatus: {\"DeployRecordId\":7,\"RequestId\":"},
           {"DeployCertificateInstance", Json{{"DeployStatus", "1"}, {"DeployRecordId", 7}},
            "部署证书失败: 响应中没有DeployStatus: "},
           {"DeployCertificateInstance", Raw{"{}"}, "部署证书失败: 响应为空"},
           {"DeployCertificateInstance", Raw{R"({"Response":null})"}, "部署证书失败: 响应为空"},
           {"DeployCertificateInstance", Raw{"upstream gone", 502},
            "部署证书失败: DeployCertificateInstance: [status code 502] upstream gone"},
           {"UploadCertificate", Raw{"{}"}, "上传证书失败: 响应为空"},
           {"UploadCertificate", Json{{"RepeatCertId", ""}}, "上传证书失败: 响应中没有证书ID"},
       }) {
    // A new server for each row keeps one row's prepared answer from reaching the next. The inner
    // endpoint must be set before Run, or the call would go to the fixture's server.
    TencentSslServer ssl;
    ssl.SetAnswer(c.action, c.answer);
    quillon::testing::ScopedEnv endpoint{{"QUILLON_ENDPOINT_TENCENT_SSL", ssl.Url()}};
    const auto result = Run(Target("tencentcloud-cdn", {{"domain", "a.example.test"}}));
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_TRUE(result.error().Message().starts_with(c.error)) << result.error().Message();
  }
}

// Errors that the service itself reports keep their own text, without the prefix that unusable
// answers and transport failures get, and stay available as a typed ServiceError.
TEST_F(TencentCloudTarget, ServiceRefusalsAreReturnedUnchanged) {
  // A wrong key: the upload is refused, and the refusal is what the operator sees.
  Json stale = Target("tencentcloud-cdn", {{"domain", "a.example.test"}});
  stale["provider_id"] = Access("not-the-secret");
  auto refused = Run(stale);
  const auto* service = refused.error().Find<cloud::tencent::ServiceError>();
  ASSERT_NE(service, nullptr) << refused.error().Message();
  EXPECT_EQ(service->code, "AuthFailure.SignatureFailure");
  EXPECT_TRUE(refused.error().Message().starts_with("UploadCertificate: AuthFailure."));
  // The message is shown to an operator, so the secret must not appear in it.
  EXPECT_EQ(refused.error().Message().find("not-the-secret"), std::string::npos);

  // A key that does not belong to the certificate.
  Json mismatched = Target("tencentcloud-cdn", {{"domain", "a.example.test"}});
  auto other = quillon::testing::MakeRsaKey();
  // This key is valid in itself but comes from another pair, so the refusal can only concern the
  // match.
  mismatched["certificate"]["key"] =
      quillon::testing::KeyPem(other.get(), quillon::testing::KeyForm::kPkcs8);
  refused = Run(mismatched);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "UploadCertificate: FailedOperation.CertificateMismatch: "))
      << refused.error().Message();

  // An empty domain is one empty instance id, which the service refuses.
  refused = Run(Target("tencentcloud-cdn", {{"domain", " "}}));
  ASSERT_FALSE(refused.has_value());
  // The blank is trimmed to an empty text, and splitting that gives one empty name, not an empty
  // list. The call is still sent.
  EXPECT_EQ(ssl_.Calls().back().params.at("InstanceIdList"), Json::array({""}));
  EXPECT_TRUE(
      refused.error().Message().starts_with("DeployCertificateInstance: InvalidParameterValue: "))
      << refused.error().Message();

  // A certificate the service already holds under another answer shape: its RepeatCertId.
  ASSERT_TRUE(Run(Target("tencentcloud-cdn", {{"domain", "a.example.test"}})).has_value());
  const std::string held = ssl_.Certificates().front().id;
  // CertificateId is present but empty, so the id has to come from RepeatCertId. Using an id the
  // server already holds lets the deployment that follows name a known certificate.
  ssl_.SetAnswer("UploadCertificate", Json{{"CertificateId", ""}, {"RepeatCertId", held}});
  ASSERT_TRUE(Run(Target("tencentcloud-waf", {{"domain", "a.example.test"}})).has_value());
  EXPECT_EQ(ssl_.Deployments().back().certificate_id, held);
}

TEST_F(TencentCloudTarget, UnreachableServiceIsADeploymentFailure) {
  Json config = Target("tencentcloud-cdn", {{"domain", "a.example.test"}});
  // Hides the fixture's endpoint with a loopback port where no server is expected, so the upload
  // fails in transport and gets the upload prefix.
  quillon::testing::ScopedEnv endpoint{{"QUILLON_ENDPOINT_TENCENT_SSL", "http://127.0.0.1:1"}};
  const auto result = Run(config);
  EXPECT_TRUE(result.error().Message().starts_with("上传证书失败: UploadCertificate: "))
      << result.error().Message();
}

}  // namespace
}  // namespace quillon::deploy
