// renew deploys a still valid certificate again when its last deployment failed, and only then.
// No ACME server: the records carry certificates made by the test, and nothing is due for issuance.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"

namespace quillon::testing {
namespace {

std::string Token(int n) { return "redeploy-token-000" + std::to_string(100 + n); }

constexpr char kNotDue[] = "证书有效期大于30天, 无需申请";
constexpr char kRedeploy[] = "上次部署失败, 重新部署证书";

class RedeployFlow : public ::testing::Test {
 protected:
  void SetUp() override { program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url()); }

  // Record n with a certificate of `days_left` days, both configurations (the target writes to
  // files_/site<n>) and `deploy_status`.
  void AddRecord(int n, const std::string& deploy_status, double days_left = 90,
                 const std::string& order_expire = "2099-12-31 23:59:59") {
    // Nothing is due for issuance here, so the directory is never asked.
    service_.AddOrder(Token(n),
                      {"r" + std::to_string(n) + ".test", "http://127.0.0.1:9/dir", order_expire});
    ASSERT_EQ(program_.Run({"add"}, Token(n) + "\n").exit_status, 0);
    const auto stored = MakeStoredCert(days_left);
    const auto dir = Site(n).string();
    SetColumns(program_, Token(n),
               {{"key", stored.key},
                {"cert", stored.cert},
                {"apply_provider_config", R"({"x":{"provider":"local","webroot":"/srv"}})"},
                {"deploy_provider_config", R"([{"provider":"localhost","keyPath":")" + dir +
                                               R"(/key.pem","certPath":")" + dir +
                                               R"(/cert.pem","beforeCmd":"","afterCmd":""}])"},
                {"deploy_status", deploy_status}});
  }
  std::filesystem::path Site(int n) const { return files_.path() / ("site" + std::to_string(n)); }
  void ExpectDeployed(int n) {
    EXPECT_EQ(ReadFile(Site(n) / "cert.pem"), Column(program_, Token(n), "cert"));
    EXPECT_EQ(ReadFile(Site(n) / "key.pem"), Column(program_, Token(n), "key"));
  }

  fakes::CertService service_;
  InstalledProgram program_;
  TempDir files_;
};

TEST_F(RedeployFlow, AFailedDeploymentIsRetriedOnceAndThenRenewRestsAgain) {
  AddRecord(1, "部署失败, x");

  auto run = program_.Run({"renew", Token(1)});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, std::string(kNotDue) + "\n" + kRedeploy + "\n续签证书成功\n");
  ExpectDeployed(1);
  EXPECT_EQ(Column(program_, Token(1), "deploy_status"), "部署成功");
  const auto info = LogMessages(program_, "INFO");
  const auto notice = std::find(info.begin(), info.end(), kRedeploy);
  ASSERT_NE(notice, info.end());
  EXPECT_NE(std::find(notice, info.end(), "部署证书成功"), info.end());

  // Deployed now: the next run is the ordinary "not due" run.
  std::filesystem::remove_all(Site(1));
  run = program_.Run({"renew", Token(1)});
  EXPECT_EQ(run.out, std::string(kNotDue) + "\n证书未更新\n");
  EXPECT_FALSE(std::filesystem::exists(Site(1)));
  EXPECT_EQ(AccessRows(program_), "0\n");
}

TEST_F(RedeployFlow, AFailedRedeploymentRecordsTheNewError) {
  AddRecord(1, "部署失败, x");
  // The target cannot create its directory: a plain file stands where it should be.
  std::filesystem::create_directories(files_.path());
  WriteFile(Site(1), "not a directory");

  const auto run = program_.Run({"renew", "1"});  // by id, as a user may
  EXPECT_EQ(run.exit_status, 0);
  const std::string failed = std::string(kNotDue) + "\n" + kRedeploy + "\n部署证书失败, ";
  ASSERT_TRUE(run.out.starts_with(failed)) << run.out;
  const std::string error = run.out.substr(failed.size(), run.out.size() - failed.size() - 1);
  EXPECT_NE(error.find("创建证书保存目录失败"), std::string::npos) << error;
  EXPECT_EQ(Column(program_, Token(1), "deploy_status"), "部署失败, " + error);
  EXPECT_EQ(AccessRows(program_), "0\n");
}

TEST_F(RedeployFlow, RenewAllRedeploysOnlyValidCertificatesWhoseDeploymentFailed) {
  struct Case {
    const char* deploy_status;
    double days_left;
    const char* order_expire;
    bool redeployed;
  } cases[] = {
      {"部署失败, x", 90, "2099-12-31 23:59:59", true},
      {"部署成功", 90, "2099-12-31 23:59:59", false},
      {"", 90, "2099-12-31 23:59:59", false},
      // Not due because it lasts to the order's end: still valid, so deployed again.
      {"部署失败, x", 20, "2020-01-01 00:00:00", true},
      // Expired together with its order: nothing worth sending.
      {"部署失败, x", -1, "2020-01-01 00:00:00", false},
  };
  const int count = static_cast<int>(std::size(cases));
  for (int n = 1; n <= count; ++n) {
    const auto& c = cases[n - 1];
    AddRecord(n, c.deploy_status, c.days_left, c.order_expire);
  }

  const auto run = program_.Run({"renew", "all"});
  EXPECT_EQ(run.exit_status, 0);
  const auto lines = TextLines(run.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kRedeploy), 2) << run.out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "续签证书成功"), 2) << run.out;
  for (int n = 1; n <= count; ++n) {
    const auto& c = cases[n - 1];
    EXPECT_EQ(std::filesystem::exists(Site(n)), c.redeployed) << n;
    EXPECT_EQ(Column(program_, Token(n), "deploy_status"),
              c.redeployed ? "部署成功" : c.deploy_status)
        << n;
  }
  EXPECT_EQ(AccessRows(program_), "0\n");
}

}  // namespace
}  // namespace quillon::testing
