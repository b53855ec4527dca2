// A deployment target that echoes the whole request back with an error: what the console, the
// record's deploy_status and the run log keep of it carries none of the request's secrets (the
// certificate's private key, the webhook's token and its header credential), only a short excerpt.
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/hostile.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "masking-token-0001";

TEST(SecretMasking, AnEchoingTargetLeavesNoSecretInConsoleStatusOrLog) {
  fakes::CertService service;
  fakes::HostileServer echo(fakes::HostileMode::kEchoWith500);
  InstalledProgram program;
  program.SetEnv("QUILLON_SERVICE_URL", service.base_url());
  service.AddOrder(kToken, {"mask.test", "http://127.0.0.1:9/dir", "2099-12-31 23:59:59"});
  ASSERT_EQ(program.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);

  const auto stored = MakeStoredCert(90);
  // The key first in the data, so that the excerpt reaches into it.
  const std::string target = R"([{"provider":"webhook","url":")" +
                             echo.Url("/hook?access_token=hook-token-4242") +
                             R"(","method":"POST","data":"{\"a\":\"__key__\",\"b\":\"__cert__\"}",)"
                             R"("headers":"X-Api-Key: header-credential-7777"}])";
  SetColumns(program, kToken,
             {{"key", stored.key}, {"cert", stored.cert}, {"deploy_provider_config", target}});

  const auto run = program.Run({"deploy", kToken});
  EXPECT_EQ(run.exit_status, 0);
  ASSERT_TRUE(run.out.starts_with("部署证书失败, webhook返回错误状态码: 500, msg: POST /hook"))
      << run.out;
  const std::string status = Column(program, kToken, "deploy_status");
  ASSERT_TRUE(status.starts_with("部署失败, webhook返回错误状态码: 500, msg: ")) << status;
  EXPECT_LT(status.size(), 700u) << "more than a short excerpt of the answer";
  EXPECT_NE(status.find("x-api-key: ******"), std::string::npos) << status;
  EXPECT_NE(status.find(R"({"a":"******")"), std::string::npos) << status;

  std::vector<std::string> secrets = {"hook-token-4242", "header-credential-7777"};
  for (const auto& line : TextLines(stored.key)) {
    if (!line.starts_with("-----")) secrets.push_back(line);
  }
  const std::string log = program.RunLog();
  for (const auto& secret : secrets) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(status.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace quillon::testing
