// Custom-record tokens the ACME server hands out in a form the program refuses (a record that is
// not TXT or CNAME, a name that is not plain labels, a CNAME to something that is no host name):
// through the whole program, each such order fails with a text naming its domain and the
// parameter, nothing reaches the DNS service, and `apply all` goes on to issue the good order.
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/acme_stub.h"
#include "fakes/cert_service.h"
#include "fakes/dnspod.h"

namespace quillon::testing {
namespace {

std::string Token(int n) { return "custom-token-00000" + std::to_string(100 + n); }

class CustomTokenFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    dnspod_.AddDomain("example.test");
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("QUILLON_ENDPOINT_DNSPOD", dnspod_.Url());
    program_.SetEnv("QUILLON_NAME_SERVERS", "127.0.0.1:9");  // nothing here needs a resolver
  }
  void AddOrder(const std::string& token, const std::string& domain, const std::string& config) {
    service_.AddOrder(token, {domain, stub_.DirectoryUrl(), "2099-12-31 23:59:59"});
    ASSERT_EQ(program_.Run({"add"}, token + "\n").exit_status, 0);
    SetColumns(program_, token, {{"apply_provider_config", config}});
  }

  AcmeStub stub_;
  fakes::DnspodServer dnspod_{{}};
  fakes::CertService service_;
  InstalledProgram program_;
  TempDir files_;
};

TEST_F(CustomTokenFlow, RefusedRecordsFailTheirOrderAndApplyAllGoesOn) {
  struct Case {
    std::string token;
    std::string parameter;
  } cases[] = {
      {"?name=_dnsauth&type=A&value=127.0.0.1", "type"},
      {"?name=_dnsauth&type=MX&value=10+mail.example.test", "type"},
      {"?name=_dnsauth&type=TXT%3B+rm&value=v", "type"},
      {"?name=a+b&type=TXT&value=v", "name"},
      {"?name=a..b&type=TXT&value=v", "name"},
      {"?name=_dnsauth&type=CNAME&value=a+b.example.net", "value"},
  };
  const int refused = static_cast<int>(std::size(cases));
  for (int n = 0; n < refused; ++n) {
    const std::string domain = "bad" + std::to_string(n) + ".example.test";
    stub_.options().tokens[domain] = cases[n].token;
    AddOrder(Token(n), domain,
             R"({")" + domain +
                 R"(":{"provider":"tencentcloud","secret_id":"AKID-dnspod-test-id",)"
                 R"("secret_key":"dnspod-test-secret"}})");
  }
  const auto webroot = files_.path() / "www";
  std::filesystem::create_directories(webroot);
  AddOrder(Token(refused), "good.example.test",
           R"({"good.example.test":{"provider":"local","webroot":")" + webroot.string() + "\"}}");

  const auto run = program_.Run({"apply", "all"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const auto lines = TextLines(run.out);
  ASSERT_FALSE(lines.empty()) << run.out;
  EXPECT_EQ(lines.back(), "完成: 成功 1, 失败 6, 跳过 0") << run.out;

  for (int n = 0; n < refused; ++n) {
    const std::string domain = "bad" + std::to_string(n) + ".example.test";
    const std::string status = Column(program_, Token(n), "apply_status");
    EXPECT_TRUE(status.starts_with("申请失败, ")) << status;
    EXPECT_NE(status.find("[" + domain + "] " + cases[n].parameter +
                          " parameter is invalid in token for " + domain + " ("),
              std::string::npos)
        << status;
    EXPECT_NE(run.out.find(domain), std::string::npos) << run.out;
  }
  EXPECT_EQ(Column(program_, Token(refused), "apply_status"), "申请成功");
  // Nothing was published, nor even looked up, at the DNS service.
  for (const auto& action : dnspod_.Actions()) EXPECT_NE(action, "CreateRecord");
  EXPECT_TRUE(dnspod_.Records().empty());
}

}  // namespace
}  // namespace quillon::testing
