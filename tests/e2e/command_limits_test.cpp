// A deployment command that never ends must not hold up a batch, nor every later scheduled run:
// it is killed at cmd_timeout with whatever it started, its order fails, the next order is
// deployed, and the run lock goes with the run.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "live_processes.h"

namespace quillon::testing {
namespace {

std::string Token(int n) { return "cmdlimit-token-00" + std::to_string(100 + n); }

TEST(CommandLimitFlow, AHungAfterCmdFailsItsOrderAndDeployAllGoesOn) {
  fakes::CertService service;
  InstalledProgram program;
  TempDir files;
  program.SetEnv("QUILLON_SERVICE_URL", service.base_url());
  program.SetEnv("QUILLON_CMD_TIMEOUT", "2");
  for (int n = 1; n <= 2; ++n) {
    service.AddOrder(Token(n), {"c" + std::to_string(n) + ".test", "http://127.0.0.1:9/dir",
                                "2099-12-31 23:59:59"});
    ASSERT_EQ(program.Run({"add"}, Token(n) + "\n").exit_status, 0);
    const auto stored = MakeStoredCert(90);
    const auto site = files.path() / ("site" + std::to_string(n));
    const nlohmann::json target = {{"provider", "localhost"},
                                   {"certPath", (site / "cert.pem").string()},
                                   {"keyPath", (site / "key.pem").string()},
                                   {"beforeCmd", ""},
                                   {"afterCmd", n == 1 ? "sleep 4281" : ""}};
    SetColumns(program, Token(n),
               {{"key", stored.key},
                {"cert", stored.cert},
                {"deploy_provider_config", nlohmann::json::array({target}).dump()}});
  }

  const auto started = std::chrono::steady_clock::now();
  const auto run = program.Run({"deploy", "all"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(run.exit_status, 0) << run.err;

  const std::string error = "后置命令执行失败: timed out after 2s (cmd_timeout), ";
  EXPECT_EQ(TextLines(run.out), (std::vector<std::string>{"部署证书失败, " + error, "部署证书成功",
                                                          "完成: 成功 1, 失败 1, 跳过 0"}))
      << run.out;
  EXPECT_EQ(Column(program, Token(1), "deploy_status"), "部署失败, " + error);
  EXPECT_EQ(Column(program, Token(2), "deploy_status"), "部署成功");
  EXPECT_EQ(ReadFile(files.path() / "site2" / "cert.pem"), Column(program, Token(2), "cert"));
  EXPECT_EQ(AccessRows(program), "0\n");
  EXPECT_TRUE(NoneLeft({"sleep", "4281"}));

  // Nothing the run started holds the lock: the next run takes it without waiting.
  const auto next = program.Run({"deploy", Token(2)});
  EXPECT_EQ(next.exit_status, 0) << next.err;
  EXPECT_EQ(next.out, "部署证书成功\n");
}

}  // namespace
}  // namespace quillon::testing
