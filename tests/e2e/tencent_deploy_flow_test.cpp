// Deployment to Tencent Cloud through the whole program, the way a user sets it up: the targets
// are entered at the prompt, the certificate is uploaded to the SSL service stand-in (which
// recomputes every TC3 signature) and deployed to a COS bucket's domain and to CDN domains.
#include <gtest/gtest.h>

#include "core/ascii.h"
#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/tencent_ssl.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "tencent-deploy-00000001";
constexpr char kSecret[] = "ssl-test-secret";

class TencentDeployFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.AddOrder(kToken, {"a.example.test", "http://127.0.0.1:1/dir", "2099-12-31 23:59:59"});
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("QUILLON_ENDPOINT_TENCENT_SSL", ssl_.Url());
    ASSERT_EQ(program_.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);
    SetColumns(program_, kToken, {{"key", stored_.key}, {"cert", stored_.cert}});
  }

  fakes::CertService service_;
  fakes::TencentSslServer ssl_;
  InstalledProgram program_;
  KeyAndCert stored_ = MakeStoredCert(90);
};

TEST_F(TencentDeployFlow, DeployUploadsOnceAndDeploysToCosAndCdn) {
  const std::string answers =
      R"({"provider":"tencentcloud-cos","secret_id":"AKID-ssl-test-id","secret_key":")" +
      std::string(kSecret) +
      R"(","domain":"static.example.test","region":"ap-shanghai","bucket":"shop-1250000000"})"
      "\n"
      R"({"provider":"tencentcloud-cdn","secret_id":"AKID-ssl-test-id","secret_key":")" +
      kSecret +
      R"(","domain":"a.example.test, b.example.test"})"
      "\n\n";
  const auto run = program_.Run({"deploy", kToken}, answers);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("部署证书配置已保存\n部署证书成功\n")) << run.out;
  EXPECT_EQ(Column(program_, kToken, "deploy_status"), "部署成功");
  EXPECT_EQ(AccessRows(program_), "0\n");

  // The order's pair, without the final line feed the service is sent no blanks around; held once.
  const auto held = ssl_.Certificates();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].public_key, core::TrimSpace(stored_.cert));
  EXPECT_EQ(held[0].private_key, core::TrimSpace(stored_.key));
  const auto deployed = ssl_.Deployments();
  ASSERT_EQ(deployed.size(), 2u);
  EXPECT_EQ(deployed[0].resource_type, "cos");
  EXPECT_EQ(deployed[0].instance_ids,
            std::vector<std::string>{"ap-shanghai|shop-1250000000|static.example.test"});
  EXPECT_EQ(deployed[1].resource_type, "cdn");
  EXPECT_EQ(deployed[1].instance_ids,
            (std::vector<std::string>{"a.example.test", "b.example.test"}));
  for (const auto& d : deployed) EXPECT_EQ(d.certificate_id, held[0].id);
  for (const auto& call : ssl_.Calls()) EXPECT_EQ(call.error_code, "") << call.action;

  const auto debug = LogMessages(program_, "DEBUG");
  for (const char* line : {"部署到腾讯云COS...", "部署到腾讯云CDN..."}) {
    EXPECT_NE(std::find(debug.begin(), debug.end(), line), debug.end()) << line;
  }
  const std::string log = program_.RunLog();
  EXPECT_EQ(run.out.find(kSecret), std::string::npos);
  EXPECT_EQ(log.find(kSecret), std::string::npos);

  // While a task of the service is still running, the next deployment says which one.
  ssl_.SetRunningTask(42);
  const auto again = program_.Run({"deploy", kToken});
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_EQ(Column(program_, kToken, "deploy_status"),
            "部署失败, 腾讯云当前存在部署中的任务，未创建新的部署任务，部署中的任务ID为：42");
  EXPECT_EQ(ssl_.Deployments().size(), 2u);
  EXPECT_EQ(AccessRows(program_), "0\n");
}

}  // namespace
}  // namespace quillon::testing
