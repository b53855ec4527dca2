// add, apply, deploy and renew through the whole program against the real Pebble: HTTP-01 through
// a local web root that a loopback web server publishes, deployment to local files.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/pebble.h"

namespace quillon::testing {
namespace {

class RenewFlow : public ::testing::Test {
 protected:
  explicit RenewFlow(PebbleOptions options = {}) : pebble_(std::move(options)) {}

  void SetUp() override {
    std::filesystem::create_directories(webroot_);
    files_server_.set_mount_point("/", webroot_.string());
    ASSERT_TRUE(files_server_.bind_to_port("127.0.0.1", pebble_.HttpPort()));
    web_thread_ = std::thread([this] { files_server_.listen_after_bind(); });

    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("VELA_CA_CERTIFICATES", pebble_.ListenerCaFile().string());
    // Nothing here needs a resolver; should a lookup happen, it stays on loopback.
    program_.SetEnv("QUILLON_NAME_SERVERS", "127.0.0.1:" + std::to_string(pebble_.DnsPort()));
  }
  void TearDown() override {
    files_server_.stop();
    if (web_thread_.joinable()) web_thread_.join();
  }

  void AddOrder(const std::string& token, const std::string& domains) {
    service_.AddOrder(token, {domains, pebble_.DirectoryUrl(), "2099-12-31 23:59:59"});
    ASSERT_EQ(program_.Run({"add"}, token + "\n").exit_status, 0);
  }
  std::string ApplyAnswer() const {
    return R"({"provider":"local","webroot":")" + webroot_.string() + "\"}\n";
  }
  std::filesystem::path Deployed(const std::string& name) const { return files_.path() / name; }
  std::string DeployAnswer(const std::string& name) const {
    const auto dir = Deployed(name).string();
    return R"({"provider":"localhost","keyPath":")" + dir + R"(/key.pem","certPath":")" + dir +
           R"(/cert.pem","beforeCmd":"","afterCmd":""})" + "\n\n";
  }
  // The deployed files hold the record's key and certificate.
  void ExpectDeployed(const std::string& token, const std::string& name) {
    EXPECT_EQ(ReadFile(Deployed(name) / "cert.pem"), Column(program_, token, "cert"));
    EXPECT_EQ(ReadFile(Deployed(name) / "key.pem"), Column(program_, token, "key"));
  }

  fakes::CertService service_;
  PebbleServer pebble_;
  InstalledProgram program_;
  TempDir files_;
  std::filesystem::path webroot_ = files_.path() / "www";
  httplib::Server files_server_;
  std::thread web_thread_;
};

constexpr char kToken[] = "flow-token-0000000001";

TEST_F(RenewFlow, AddApplyDeployRenewAndForcedApply) {
  AddOrder(kToken, "www.flow.test,api.flow.test");

  // apply: the set-up asks for both domains, then the certificate is issued.
  auto run = program_.Run({"apply", kToken}, ApplyAnswer() + ApplyAnswer());
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(
      TextLines(run.out),
      (std::vector<std::string>{"请为域名 www.flow.test 设置申请证书的验证方式, 支持以下方式:",
                                "请输入配置(JSON格式), 按回车键提交:",
                                "请继续为域名 api.flow.test 设置申请证书的验证方式.",
                                "请输入配置(JSON格式), 按回车键提交:", "申请证书验证方式设置已保存",
                                "申请证书成功"}))
      << run.out;
  const std::string first_cert = Column(program_, kToken, "cert");
  EXPECT_NE(first_cert.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_NE(Column(program_, kToken, "key").find("PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");
  const std::regex utc_time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 UTC)");
  EXPECT_TRUE(std::regex_match(Column(program_, kToken, "start_time"), utc_time));
  EXPECT_TRUE(std::regex_match(Column(program_, kToken, "end_time"), utc_time));
  // The ACME account is kept under the token at the fixed mail domain.
  EXPECT_EQ(program_.Sql("SELECT email FROM accounts").out,
            std::string(kToken) + "@quillon.local\n");

  // deploy: the set-up asks for the targets, then the files are written.
  run = program_.Run({"deploy", kToken}, DeployAnswer("site"));
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(run.out.ends_with("部署证书配置已保存\n部署证书成功\n")) << run.out;
  ExpectDeployed(kToken, "site");
  EXPECT_EQ(Column(program_, kToken, "deploy_status"), "部署成功");

  // renew: years of validity left, so nothing is issued and nothing deployed.
  std::filesystem::remove_all(Deployed("site"));
  run = program_.Run({"renew", kToken});
  EXPECT_EQ(run.out, "证书有效期大于30天, 无需申请\n证书未更新\n");
  EXPECT_FALSE(std::filesystem::exists(Deployed("site")));

  // apply -force issues again with the stored configuration, without asking.
  run = program_.Run({"apply", kToken, "-force"});
  EXPECT_EQ(run.out, "申请证书成功\n");
  EXPECT_NE(Column(program_, kToken, "cert"), first_cert);
  EXPECT_FALSE(std::filesystem::exists(Deployed("site")));

  // The orchestration's lines, in order, among the issuance's own.
  const auto info = LogMessages(program_, "INFO");
  auto at = info.begin();
  for (const char* message : {"开始申请证书", "正在申请证书，域名: www.flow.test,api.flow.test",
                              "申请证书成功", "开始部署证书", "部署证书成功, provider: localhost",
                              "部署证书成功", "开始申请证书", "申请证书成功"}) {
    at = std::find(at, info.end(), message);
    ASSERT_NE(at, info.end()) << message;
    ++at;
  }
  EXPECT_TRUE(LogMessages(program_, "ERROR").empty());
  EXPECT_EQ(AccessRows(program_), "0\n");
}

// Pebble's certificates last an hour here, and a fresh one is not due before half of that has
// passed: the records are made due by a stored certificate with 10 of its 90 days left.
class DueRenewFlow : public RenewFlow {
 protected:
  DueRenewFlow() : RenewFlow({.extra_config = R"("certificateValidityPeriod": 3600)"}) {}
  void MakeDue(const std::string& token) {
    SetColumns(program_, token, {{"cert", MakeStoredCert(10).cert}});
  }
};

std::string Token(int n) { return "due-token-00000000" + std::to_string(n); }

TEST_F(DueRenewFlow, RenewDeploysAgainAndBatchesSkipUnconfiguredRecords) {
  AddOrder(Token(1), "one.due.test");    // id 1: apply and deploy configured
  AddOrder(Token(2), "two.due.test");    // id 2: apply configured only
  AddOrder(Token(3), "three.due.test");  // id 3: nothing configured
  ASSERT_EQ(program_.Run({"apply", Token(1)}, ApplyAnswer()).exit_status, 0);
  ASSERT_EQ(program_.Run({"deploy", Token(1)}, DeployAnswer("one")).exit_status, 0);
  ASSERT_EQ(program_.Run({"apply", Token(2)}, ApplyAnswer()).exit_status, 0);
  const std::string issued = Column(program_, Token(1), "cert");
  ExpectDeployed(Token(1), "one");

  // A fresh certificate is not due.
  auto run = program_.Run({"renew", Token(1)});
  EXPECT_EQ(run.out, "证书有效期大于30天, 无需申请\n证书未更新\n");

  // renew of one record due for renewal: issued and deployed again.
  MakeDue(Token(1));
  run = program_.Run({"renew", Token(1)});
  EXPECT_EQ(run.out, "续签证书成功\n");
  EXPECT_NE(Column(program_, Token(1), "cert"), issued);
  ExpectDeployed(Token(1), "one");

  // The batches walk never-issued records first and skip what is not configured.
  MakeDue(Token(1));
  run = program_.Run({"renew", "all"});
  EXPECT_EQ(run.exit_status, 0);
  auto lines = TextLines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], "ID为 3 的证书未添加申请配置, 已跳过");
  EXPECT_EQ(lines[3], "完成: 成功 1, 失败 0, 跳过 2");
  std::sort(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(lines[1], "ID为 2 的证书未添加部署配置, 已跳过");
  EXPECT_EQ(lines[2], "续签证书成功");
  ExpectDeployed(Token(1), "one");

  MakeDue(Token(1));
  MakeDue(Token(2));
  const std::string before_apply_all = Column(program_, Token(2), "cert");
  run = program_.Run({"apply", "all"});
  lines = TextLines(run.out);
  EXPECT_EQ(lines, (std::vector<std::string>{"ID为 3 的证书未添加申请配置, 已跳过", "申请证书成功",
                                             "申请证书成功", "完成: 成功 2, 失败 0, 跳过 1"}))
      << run.out;
  EXPECT_NE(Column(program_, Token(2), "cert"), before_apply_all);

  std::filesystem::remove_all(Deployed("one"));
  run = program_.Run({"deploy", "all"});
  lines = TextLines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], "ID为 3 的证书未添加部署配置, 已跳过");
  EXPECT_EQ(lines[3], "完成: 成功 1, 失败 0, 跳过 2");
  std::sort(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(lines[1], "ID为 2 的证书未添加部署配置, 已跳过");
  EXPECT_EQ(lines[2], "部署证书成功");
  ExpectDeployed(Token(1), "one");

  EXPECT_EQ(program_.Sql("SELECT id, apply_status, deploy_status FROM cert ORDER BY id").out,
            "1|申请成功|部署成功\n2|申请成功|\n3||\n");
  const auto info = LogMessages(program_, "INFO");
  for (const char* skip :
       {"ID为 3 的证书未添加申请配置, 已跳过", "ID为 2 的证书未添加部署配置, 已跳过",
        "ID为 3 的证书未添加部署配置, 已跳过"}) {
    EXPECT_NE(std::find(info.begin(), info.end(), skip), info.end()) << skip;
  }
  EXPECT_EQ(AccessRows(program_), "0\n");
}

}  // namespace
}  // namespace quillon::testing
