// What a scheduled `renew all` leaves for its operator: the summary line, the notification of the
// failed orders, and the exit status a script may ask for. No ACME server: the records carry
// certificates made by the test, so nothing is due for issuance and only deployments run.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/loopback_tls.h"

namespace quillon::testing {
namespace {

std::string Token(int n) { return "summary-token-000" + std::to_string(100 + n); }

// Keeps the notifications it receives with their Authorization header.
class NoticeEndpoint {
 public:
  NoticeEndpoint() {
    server_.server().Post("/notice", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(req.body);
      auth_.push_back(req.get_header_value("Authorization"));
      res.set_content("ok", "text/plain");
    });
    server_.Start();
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> Auth() {
    std::lock_guard lock(mutex_);
    return auth_;
  }
  std::string Url() const { return server_.Url("/notice"); }

 private:
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::vector<std::string> auth_;
  LoopbackServer server_;  // last: stopped before the members its handler uses
};

class RunSummaryFlow : public ::testing::Test {
 protected:
  // Three orders: 1 is redeployed (its last deployment failed), 2 fails to deploy (a file stands
  // where its target's directory should be), 3 is not due and was deployed (skipped), and 4 has
  // no deployment configuration (skipped).
  void SetUp() override {
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    for (int n = 1; n <= 4; ++n) {
      service_.AddOrder(Token(n),
                        {"s" + std::to_string(n) + ".test,www.s" + std::to_string(n) + ".test",
                         "http://127.0.0.1:9/dir", "2099-12-31 23:59:59"});
      ASSERT_EQ(program_.Run({"add"}, Token(n) + "\n").exit_status, 0);
      const auto stored = MakeStoredCert(90);
      const auto dir = (files_.path() / ("site" + std::to_string(n))).string();
      SetColumns(program_, Token(n),
                 {{"key", stored.key},
                  {"cert", stored.cert},
                  {"apply_provider_config", R"({"x":{"provider":"local","webroot":"/srv"}})"},
                  {"deploy_provider_config", n == 4 ? "" : LocalFileTarget(dir)},
                  {"deploy_status", n == 3 ? "部署成功" : "部署失败, x"}});
    }
    WriteFile(files_.path() / "site2", "not a directory");
  }

  fakes::CertService service_;
  InstalledProgram program_;
  TempDir files_;
};

constexpr char kSummary[] = "完成: 成功 1, 失败 1, 跳过 2";

TEST_F(RunSummaryFlow, RenewAllCountsNotifiesTheFailedOrderAndExitsZeroByDefault) {
  NoticeEndpoint endpoint;
  program_.SetEnv("QUILLON_NOTIFY_URL", endpoint.Url());
  ASSERT_EQ(RunProgram("/usr/bin/sqlite3",
                       {(program_.home() / "data" / "settings.db").string(),
                        "CREATE TABLE settings (key TEXT, value TEXT); INSERT INTO settings "
                        "VALUES ('notify_headers', 'Authorization: Bearer n0t1fy')"},
                       program_.home())
                .exit_status,
            0);

  const auto run = program_.Run({"renew", "all"});
  EXPECT_EQ(run.exit_status, 0);
  const auto lines = TextLines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kSummary) << run.out;
  const auto info = LogMessages(program_, "INFO");
  EXPECT_NE(std::find(info.begin(), info.end(), kSummary), info.end());

  ASSERT_EQ(endpoint.Bodies().size(), 1u);
  EXPECT_EQ(endpoint.Auth().front(), "Bearer n0t1fy");
  const auto notice = nlohmann::json::parse(endpoint.Bodies().front());
  EXPECT_EQ(notice["command"], "renew all");
  EXPECT_FALSE(notice["host"].get<std::string>().empty());
  EXPECT_TRUE(notice["time"].is_string());
  ASSERT_EQ(notice["failures"].size(), 1u) << notice.dump();
  const auto& failure = notice["failures"][0];
  EXPECT_EQ(failure["token"], Token(2));
  EXPECT_EQ(failure["id"], std::stoll(Column(program_, Token(2), "id")));
  EXPECT_EQ(failure["domains"], nlohmann::json::array({"s2.test", "www.s2.test"}));
  EXPECT_EQ(failure["step"], "deploy");
  EXPECT_EQ("部署失败, " + failure["error"].get<std::string>(),
            Column(program_, Token(2), "deploy_status"));
}

TEST_F(RunSummaryFlow, StrictExitEndsWithThreeAndADownEndpointChangesNothingElse) {
  // A port where nothing listens.
  program_.SetEnv("QUILLON_NOTIFY_URL", "http://127.0.0.1:9/notice?access_token=s3cr3t");
  program_.SetEnv("QUILLON_STRICT_EXIT", "1");

  const auto run = program_.Run({"renew", "all"});
  EXPECT_EQ(run.exit_status, 3);
  const auto lines = TextLines(run.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kSummary) << run.out;
  EXPECT_TRUE(lines.back().starts_with("发送失败通知失败, ")) << run.out;
  EXPECT_EQ(run.out.find("s3cr3t"), std::string::npos) << run.out;
  const auto errors = LogMessages(program_, "ERROR");
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(errors.back().starts_with("发送失败通知失败, "));
  EXPECT_EQ(Column(program_, Token(1), "deploy_status"), "部署成功");
}

TEST_F(RunSummaryFlow, ARunWithoutFailuresEndsWithZeroAndSendsNothingEvenWhenStrict) {
  NoticeEndpoint endpoint;
  program_.SetEnv("QUILLON_NOTIFY_URL", endpoint.Url());
  program_.SetEnv("QUILLON_STRICT_EXIT", "1");
  std::filesystem::remove(files_.path() / "site2");

  const auto run = program_.Run({"deploy", "all"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(TextLines(run.out).back(), "完成: 成功 3, 失败 0, 跳过 1") << run.out;
  EXPECT_TRUE(endpoint.Bodies().empty());
}

}  // namespace
}  // namespace quillon::testing
