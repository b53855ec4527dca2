// Deployment to panels and WAFs through the whole program: one order deployed to a BT WAF, a
// 1Panel (panel and website) and a SafeLine WAF (panel and application), each a stand-in that
// checks the requests' tokens; and "deploy all" over two orders where the first order's panel
// accepts the connection and never answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.h"
#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/btwaf.h"
#include "fakes/cert_service.h"
#include "fakes/onepanel.h"
#include "fakes/raw_http.h"
#include "fakes/safeline.h"

namespace quillon::testing {
namespace {

constexpr char kFirst[] = "panel-token-000000001";
constexpr char kSecond[] = "panel-token-000000002";

// Each test gets a fresh fixture, so both tests start with an empty home directory and may both
// use kFirst.
class PanelFlow : public ::testing::Test {
 protected:
  // An order with the stored certificate and `targets` as its deployment configuration.
  void AddOrder(const std::string& token, const core::Json& targets) {
    // No ACME server stands behind this directory address: these tests only deploy the certificate
    // that SetColumns stores.
    service_.AddOrder(token, {"a.example.test", "http://127.0.0.1:1/dir", "2099-12-31 23:59:59"});
    // Run passes on the environment as it stands at the call, so the service address must be set
    // before add.
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    // ASSERT_EQ needs a void function, so the helper returns nothing. On failure it leaves only
    // this helper, before the columns are written.
    ASSERT_EQ(program_.Run({"add"}, token + "\n").exit_status, 0);
    SetColumns(program_, token,
               {{"key", stored_.key},
                {"cert", stored_.cert},
                {"deploy_provider_config", core::ToJson(targets)}});
  }

  fakes::CertService service_;
  InstalledProgram program_;
  KeyAndCert stored_ = MakeStoredCert(90);
};

TEST_F(PanelFlow, DeployReachesEveryPanelAndWaf) {
  fakes::BtWafServer btwaf;
  // The target below names the site only by siteName, while the check reads id 21, so the program
  // has to look the id up. The spaces and the ampersand must survive the encoding of the request.
  btwaf.AddSite("21", "shop & blog");
  fakes::OnePanelServer onepanel({.generation = 2});
  // The site starts with HTTPS off and an empty httpConfig, so the "HTTPToHTTPS" checked later can
  // only come from the deployment.
  onepanel.AddSite(7, {{"enable", false},
                       {"algorithm", "ECDHE-RSA-AES128-GCM-SHA256"},
                       {"hsts", false},
                       {"httpConfig", ""}});
  fakes::SafeLineServer safeline;
  // 5 is the certificate the application already uses: the store must hold the new one under the
  // same id, and the log line names it.
  safeline.AddApp(3, "shop & blog", 5);
  const std::string onepanel_url = onepanel.Url("/");
  const core::Json targets = core::Json::array({
      {{"provider", "btwaf-site"},
       {"url", btwaf.Url("/")},
       {"api_key", "bt-waf-api-key"},
       {"siteName", "shop & blog"}},
      {{"provider", "1panel"},
       {"url", onepanel_url},
       {"api_key", "1panel-api-key"},
       {"version", "v2"}},
      {{"provider", "1panel-site"},
       {"url", onepanel_url},
       {"api_key", "1panel-api-key"},
       {"version", "v2"},
       {"ignore_ssl", ""},
       {"site_id", "7"}},
      {{"provider", "safeline-panel"},
       {"url", safeline.Url("/")},
       {"api_token", "safeline-api-token"}},
      {{"provider", "safeline-site"},
       {"url", safeline.Url("/")},
       {"api_token", "safeline-api-token"},
       {"siteName", "shop & blog"}},
  });
  AddOrder(kFirst, targets);

  const auto run = program_.Run({"deploy", kFirst});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("部署证书成功\n")) << run.out;
  EXPECT_EQ(Column(program_, kFirst, "deploy_status"), "部署成功");
  EXPECT_EQ(AccessRows(program_), "0\n");

  // at() throws when nothing was stored under the id, so a target that was skipped fails the test
  // here.
  EXPECT_EQ(btwaf.HttpsBySiteId().at("21").full_chain, stored_.cert);
  EXPECT_EQ(onepanel.PanelCertificate()->key, stored_.key);
  EXPECT_EQ(onepanel.SiteUpdates().at(7).at("certificate"), stored_.cert);
  EXPECT_EQ(onepanel.SiteUpdates().at(7).at("httpConfig"), "HTTPToHTTPS");
  // Both SafeLine targets write to this one store: the application's certificate under 5, the
  // panel's own under SystemCertId().
  const auto store = safeline.Store();
  EXPECT_EQ(store.at(5).crt, stored_.cert);  // the application's certificate, replaced in place
  EXPECT_EQ(store.at(safeline.SystemCertId()).key, stored_.key);
  for (const auto& call : btwaf.Calls()) EXPECT_TRUE(call.token_ok);
  for (const auto& call : onepanel.Calls()) EXPECT_TRUE(call.token_ok);
  for (const auto& call : safeline.Calls()) EXPECT_TRUE(call.token_ok);

  const auto debug = LogMessages(program_, "DEBUG");
  // Each line must equal a whole DEBUG message; their order is not checked.
  for (const char* line :
       {"部署到宝塔WAF面板网站...", "部署到1Panel...", "部署到1Panel网站...", "部署雷池WAF面板...",
        "部署雷池WAF网站...", "网站已启用SSL 证书ID：5 更新证书中..."}) {
    EXPECT_NE(std::find(debug.begin(), debug.end(), line), debug.end()) << line;
  }
  // The panels' keys and tokens stay out of the output and the log.
  const std::string log = program_.RunLog();
  for (const char* secret : {"bt-waf-api-key", "1panel-api-key", "safeline-api-token"}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(PanelFlow, DeployAllMovesOnWhenAPanelNeverAnswers) {
  fakes::SilentServer hung;
  fakes::SafeLineServer safeline;
  // The trailing slash matters: the expected error appends "api/v1/..." directly to this text.
  const std::string hung_url = hung.Url("/");
  AddOrder(kFirst, core::Json::array({{{"provider", "1panel"},
                                       {"url", hung_url},
                                       {"api_key", "1panel-api-key"},
                                       {"version", "1"}}}));
  // This order's panel does answer, so its success shows that the failure before it did not end
  // the run.
  AddOrder(kSecond, core::Json::array({{{"provider", "safeline-panel"},
                                        {"url", safeline.Url("/")},
                                        {"api_token", "safeline-api-token"}}}));
  // Set after both add runs, so only the deploy below gets it. The 2 comes back as "2s" in the
  // expected error.
  program_.SetEnv("QUILLON_PANEL_TIMEOUT", "2");

  const auto run = program_.Run({"deploy", "all"});
  // A failed order does not change the exit status of "deploy all"; the failure shows only in that
  // order's deploy_status.
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(Column(program_, kFirst, "deploy_status"),
            "部署失败, 证书部署失败: 请求1panel失败: Post \"" + hung_url +
                "api/v1/settings/ssl/update\": the panel did not answer within 2s (panel_timeout)");
  EXPECT_EQ(Column(program_, kSecond, "deploy_status"), "部署成功");
  EXPECT_EQ(safeline.Store().at(safeline.SystemCertId()).crt, stored_.cert);
  EXPECT_EQ(AccessRows(program_), "0\n");
}

}  // namespace
}  // namespace quillon::testing
