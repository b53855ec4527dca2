// ACME Renewal Information through the whole program: the authority's suggested window decides
// renewals of certificates that their dates alone would keep, the window is kept until the
// answer's Retry-After has passed, renewals name the certificate they replace, and an authority
// without renewal information (or one that fails) leaves the dates to decide.
#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/acme_stub.h"
#include "fakes/cert_service.h"
#include "fakes/hostile.h"

namespace quillon::testing {
namespace {

using namespace std::chrono;

constexpr char kNotDue[] = "证书有效期大于30天, 无需申请\n证书未更新\n";

std::string Token(int n) { return "renewal-info-token-" + std::to_string(1000 + n); }
std::string Domain(int n) { return "r" + std::to_string(n) + ".example.test"; }

// RFC 3339 in UTC, `offset` from now (whole seconds, rounded down).
std::string At(system_clock::duration offset) {
  return fmt::format("{:%FT%TZ}", floor<seconds>(system_clock::now() + offset));
}

class RenewalInfoFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(webroot_);
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("QUILLON_NAME_SERVERS", "127.0.0.1:9");  // nothing here needs a resolver
  }

  // Order n at `stub` with both configurations and a 90-day certificate from the stub with
  // `days_left` days left; gives the certificate's identifier.
  std::string AddOrder(AcmeStub& stub, int n, double days_left) {
    service_.AddOrder(Token(n), {Domain(n), stub.DirectoryUrl(), "2099-12-31 23:59:59"});
    EXPECT_EQ(program_.Run({"add"}, Token(n) + "\n").exit_status, 0);
    const auto end = system_clock::now() + seconds(static_cast<int64_t>(days_left * 86400));
    const auto issued = stub.IssueDirect({Domain(n)}, end - hours(24 * 90), end);
    SetColumns(
        program_, Token(n),
        {{"key", issued.key},
         {"cert", issued.chain},
         {"apply_provider_config", R"({")" + Domain(n) + R"(":{"provider":"local","webroot":")" +
                                       webroot_.string() + "\"}}"},
         {"deploy_provider_config",
          LocalFileTarget((files_.path() / ("site" + std::to_string(n))).string())}});
    return issued.cert_id;
  }
  std::vector<std::string> WarnLines() const {
    std::vector<std::string> lines;
    std::istringstream in(program_.RunLog());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("[WARN] ")) lines.push_back(line);
    }
    return lines;
  }
  std::string Rows() const {
    return program_.Sql("SELECT token, cert_id FROM renewal_info ORDER BY token").out;
  }

  AcmeStub stub_;
  fakes::CertService service_;
  InstalledProgram program_;
  TempDir files_;
  std::filesystem::path webroot_ = files_.path() / "www";
};

TEST_F(RenewalInfoFlow, AnOpenWindowRenewsEarlyAndTheNewOrderNamesTheCertificate) {
  stub_.options().renewal_info = true;
  stub_.options().explanation_url = "https://ca.test/incident-42";
  // Started ten days ago; the moment chosen inside it can be no later than the start of the run.
  const std::string started = AddOrder(stub_, 1, 60);
  stub_.options().renewal_windows[started] = {At(-hours(24 * 10)), At(seconds(1))};
  const std::string future = AddOrder(stub_, 2, 60);
  stub_.options().renewal_windows[future] = {At(hours(24 * 20)), At(hours(24 * 22))};
  const std::string ended = AddOrder(stub_, 3, 60);
  stub_.options().renewal_windows[ended] = {At(-hours(72)), At(-hours(48))};
  const std::string kept = Column(program_, Token(2), "cert");

  const auto run = program_.Run({"renew", "all"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  auto lines = TextLines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines.back(), "完成: 成功 2, 失败 0, 跳过 1");
  lines.pop_back();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"续签证书成功", "续签证书成功",
                                             "证书有效期大于30天, 无需申请", "证书未更新"}));

  // One look per certificate; the renewals name what they replace.
  EXPECT_EQ(stub_.RequestsTo("/renewal-info/").size(), 3u);
  auto replaces = stub_.ReplacesSent();
  std::sort(replaces.begin(), replaces.end());
  auto expected = std::vector<std::string>{started, ended};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(replaces, expected);
  EXPECT_EQ(Column(program_, Token(2), "cert"), kept);
  EXPECT_NE(IssuedNames(program_, Token(1)), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(files_.path() / "site1" / "cert.pem"));
  EXPECT_FALSE(std::filesystem::exists(files_.path() / "site2"));

  // The rows of the replaced certificates are gone; the window stays for the one kept.
  EXPECT_EQ(Rows(), Token(2) + "|" + future + "\n");
  const auto info = LogMessages(program_, "INFO");
  const auto logged = [&](const std::string& start) {
    return std::count_if(info.begin(), info.end(), [&](const std::string& m) {
      return m.find(start) != std::string::npos &&
             m.find("说明: https://ca.test/incident-42") != std::string::npos;
    });
  };
  EXPECT_EQ(logged("证书已到续签时间, 续签窗口: "), 2);
  EXPECT_EQ(logged("证书续签窗口: "), 3);
  EXPECT_TRUE(WarnLines().empty()) << program_.RunLog();
}

TEST_F(RenewalInfoFlow, TheWindowIsKeptUntilRetryAfterAndItsMomentUntilItChanges) {
  stub_.options().renewal_info = true;
  stub_.options().renewal_retry_after = "7200";
  const std::string id = AddOrder(stub_, 1, 60);
  stub_.options().renewal_windows[id] = {At(hours(24 * 20)), At(hours(24 * 22))};

  EXPECT_EQ(program_.Run({"renew", Token(1)}).out, kNotDue);
  ASSERT_EQ(stub_.RequestsTo("/renewal-info/").size(), 1u);
  EXPECT_EQ(stub_.RequestsTo("/renewal-info/").front().path, "/renewal-info/" + id);
  const auto row = [&](const char* column) {
    return std::stoll(program_.Sql(std::string("SELECT ") + column + " FROM renewal_info").out);
  };
  const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(row("next_look"), now + 7200, 30);
  const int64_t chosen = row("chosen_time");
  EXPECT_GE(chosen, row("window_start"));
  EXPECT_LT(chosen, row("window_end"));

  // Within Retry-After: the stored window decides, nothing is asked.
  EXPECT_EQ(program_.Run({"renew", "all"}).exit_status, 0);
  EXPECT_EQ(program_.Run({"apply", Token(1)}).out, kNotDue);
  EXPECT_EQ(stub_.RequestsTo("/renewal-info/").size(), 1u);

  // Past it: asked again; the same window keeps its moment, a new one gets its own.
  program_.Sql("UPDATE renewal_info SET next_look = 0");
  EXPECT_EQ(program_.Run({"renew", Token(1)}).out, kNotDue);
  EXPECT_EQ(stub_.RequestsTo("/renewal-info/").size(), 2u);
  EXPECT_EQ(row("chosen_time"), chosen);
  stub_.options().renewal_windows[id] = {At(hours(24 * 40)), At(hours(24 * 42))};
  program_.Sql("UPDATE renewal_info SET next_look = 0");
  EXPECT_EQ(program_.Run({"renew", Token(1)}).out, kNotDue);
  EXPECT_GE(row("chosen_time"), now + 40 * 86400);

  // The row goes with its record.
  EXPECT_EQ(program_.Run({"delete", Token(1)}).exit_status, 0);
  EXPECT_EQ(Rows(), "");
  EXPECT_TRUE(WarnLines().empty()) << program_.RunLog();
}

TEST_F(RenewalInfoFlow, WithoutRenewalInformationTheDatesDecideAndOneWarningIsLogged) {
  fakes::HostileServer failing(fakes::HostileMode::kEchoWith500);
  fakes::HostileServer silent(fakes::HostileMode::kSilence);
  struct Case {
    const char* name;
    bool renewal_info;
    std::string url;  // advertised in place of the stub's own
    const char* warning;
  } cases[] = {
      {"no renewalInfo", false, "", "server does not advertise a renewal info endpoint"},
      {"answers 500", true, failing.Url("/ari"), "500"},
      {"never answers", true, silent.Url("/ari"), "timed out"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    AcmeStub stub;
    stub.options().renewal_info = c.renewal_info;
    stub.options().renewal_info_url = c.url;
    AddOrder(stub, n, 60);
    const auto before = WarnLines().size();
    const auto start = steady_clock::now();
    EXPECT_EQ(program_.Run({"renew", Token(n)}).out, kNotDue) << c.name;
    EXPECT_LT(steady_clock::now() - start, seconds(20)) << c.name;
    const auto warnings = WarnLines();
    ASSERT_EQ(warnings.size(), before + 1) << c.name << "\n" << program_.RunLog();
    EXPECT_TRUE(warnings.back().starts_with(
        "[WARN] acme: [" + Domain(n) +
        "] renewal information unavailable, the certificate's dates decide: "))
        << warnings.back();
    EXPECT_NE(warnings.back().find(c.warning), std::string::npos) << warnings.back();

    // Due by its dates: renewed as ever, and "replaces" only where renewalInfo is advertised.
    const std::string id = AddOrder(stub, 10 + n, 20);
    EXPECT_EQ(program_.Run({"renew", Token(10 + n)}).out, "续签证书成功\n") << c.name;
    EXPECT_EQ(stub.ReplacesSent(), std::vector<std::string>{c.renewal_info ? id : ""}) << c.name;
  }
  EXPECT_EQ(Rows(), "");
}

TEST_F(RenewalInfoFlow, AnOrderRefusedForReplacesIsSentAgainWithout) {
  stub_.options().renewal_info = true;
  int n = 0;
  for (const char* problem : {"alreadyReplaced", "malformed"}) {
    stub_.options().refuse_replaces = problem;
    const std::string id = AddOrder(stub_, ++n, 20);
    const auto before = stub_.ReplacesSent().size();
    EXPECT_EQ(program_.Run({"renew", Token(n)}).out, "续签证书成功\n") << problem;
    const auto sent = stub_.ReplacesSent();
    ASSERT_EQ(sent.size(), before + 2) << problem;
    EXPECT_EQ(sent[before], id) << problem;
    EXPECT_EQ(sent[before + 1], "") << problem;
    EXPECT_EQ(Column(program_, Token(n), "apply_status"), "申请成功");
    const auto warnings = WarnLines();
    ASSERT_EQ(warnings.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(
        warnings.back().starts_with("[WARN] acme: the order was refused for replaces " + id))
        << warnings.back();
  }
}

}  // namespace
}  // namespace quillon::testing
