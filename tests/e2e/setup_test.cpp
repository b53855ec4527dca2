// The interactive set-up and deployment through the whole program, without an ACME server: the
// records carry certificates made by the test, or issuance fails against a closed port.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/pebble.h"

namespace quillon::testing {
namespace {

// Drives the installed program's add, deploy, apply and renew commands with scripted standard
// input and checks the console text, exit status, record columns, run log and deployed files. The
// fixture registers orders with a fake certificate service; a test then adds a record through the
// program and writes certificates or configurations straight into its columns, so that a command
// meets exactly the state under test. Commands that reach issuance use a CA address on a closed
// port, so success there means only that the right error was reached and recorded. Failures during
// set-up end with status 1, while a failed issuance or deployment ends with 0 and shows in the
// record and the log.
std::string TokenNumber(int n) { return "setup-token-00000" + std::to_string(100 + n); }

// GoogleTest builds a new fixture object for each test, so records, orders and files made by one
// test do not reach the next.
class SetUpFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    for (int n = 1; n <= 3; ++n) {
      // This tells only the service about the order; the program has no record of it until a test
      // calls Add with the same number.
      service_.AddOrder(TokenNumber(n),
                        {"s" + std::to_string(n) + ".test", closed_ca_, "2027-06-30 23:59:59"});
    }
  }
  // The token is typed on standard input, not passed as an argument. The assertion returns from
  // this helper alone: a failed add marks the test as failed, but the caller carries on.
  void Add(int n) { ASSERT_EQ(program_.Run({"add"}, TokenNumber(n) + "\n").exit_status, 0); }
  // A record with a certificate that is valid for 90 more days.
  KeyAndCert AddWithCert(int n) {
    Add(n);
    auto stored = MakeStoredCert(90);
    SetColumns(program_, TokenNumber(n), {{"key", stored.key}, {"cert", stored.cert}});
    return stored;
  }
  // Gives one bare JSON object: a test ends it with a newline to type it, or puts brackets around
  // it to store it directly as a list. The two commands are empty but present, because the set-up
  // refuses an entry that lacks a field.
  std::string LocalTarget(const std::string& dir, const std::string& extra = "") const {
    const auto base = (files_.path() / dir).string();
    return R"({"provider":"localhost","keyPath":")" + base + R"(/key.pem","certPath":")" + base +
           R"(/cert.pem","beforeCmd":"","afterCmd":""})" + extra;
  }

  // An ACME directory nobody listens at: issuance fails at once.
  std::string closed_ca_ = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/dir";
  // Members are destroyed in reverse order, so the service outlives the program that talks to it.
  fakes::CertService service_;
  InstalledProgram program_;
  TempDir files_;
};

TEST_F(SetUpFlow, DeploySetUpRefusesBadLinesKeepsTheEntryNumberAndStoresCompactJson) {
  const auto stored = AddWithCert(1);
  const auto dir = (files_.path() / "site").string();
  const std::string accepted = R"({"provider":"localhost","keyPath":")" + dir +
                               R"(/key.pem","certPath":")" + dir +
                               R"(/cert.pem","beforeCmd":"","afterCmd":"test -s )" + dir +
                               R"(/key.pem && true","note":"<kept>"})";
  // In order: an invalid JSON escape, a number where text is needed, no provider, a provider
  // refused here, two absent fields, the good entry, and another refused provider. The set-up must
  // survive each refusal and ask again.
  const std::vector<std::string> answers = {
      R"({"provider":"ssh","password":"s3cret\q"})",
      R"({"provider":"localhost","keyPath":1})",
      R"({"keyPath":"k"})",
      R"({"provider":"webhook","url":"http://127.0.0.1:1/"})",
      R"({"provider":"localhost","keyPath":"k","beforeCmd":""})",
      accepted,
      R"({"provider":"plugin"})",
      "\r",  // an empty line with a Windows line end ends the list
      "never read",
  };
  std::string input;
  for (const auto& answer : answers) input += answer + "\n";
  const auto run = program_.Run({"deploy", TokenNumber(1)}, input);
  ASSERT_EQ(run.exit_status, 0) << run.out;

  const auto lines = TextLines(run.out);
  const std::string prompt = "请输入配置(JSON格式), 按回车键提交, 提交空行结束:";
  // Eight answers are read, each after a heading and a prompt (16 lines); the refusals add 7,
  // since the fifth answer lacks two fields, and the closing messages add 2. The catalogue's table
  // rows are not among these lines, so they are looked up in run.out below.
  ASSERT_EQ(lines.size(), 25u) << run.out;
  EXPECT_EQ(lines[0], "请添加证书部署设置(最多20个), 支持以下方式:");
  EXPECT_EQ(lines[1], prompt);
  EXPECT_EQ(lines[2].rfind("解析配置失败: [json.exception.parse_error", 0), 0u) << lines[2];
  EXPECT_EQ(lines[2].find("s3cret"), std::string::npos);  // the decoder quotes no input
  EXPECT_EQ(lines[3], "请添加证书部署设置(最多20个), 支持以下方式:");  // catalogue again
  EXPECT_EQ(lines[5], "解析配置失败: 字段 keyPath 的值必须是文本, 不能是 number");
  EXPECT_EQ(lines[8], "缺少字段: provider");
  EXPECT_EQ(lines[11], "不支持 provider webhook");
  // Sorted before comparing, so the test does not depend on the order in which absent fields are
  // reported.
  std::vector<std::string> missing(lines.begin() + 14, lines.begin() + 16);
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(missing, (std::vector<std::string>{"缺少字段: afterCmd", "缺少字段: certPath"}));
  EXPECT_EQ(lines[16], "请添加证书部署设置(最多20个), 支持以下方式:");
  EXPECT_EQ(lines[17], prompt);  // the accepted line
  EXPECT_EQ(lines[18], "请继续添加第2个证书部署设置(最多20个).");
  EXPECT_EQ(lines[20], "不支持 provider plugin");
  EXPECT_EQ(lines[21], "请继续添加第2个证书部署设置(最多20个).");  // same number after a refusal
  EXPECT_EQ(lines[22], prompt);
  EXPECT_EQ(lines[23], "部署证书配置已保存");
  EXPECT_EQ(lines[24], "部署证书成功");

  // The catalogue: sorted by display name byte by byte, examples with their note.
  const auto one_panel = run.out.find("| 1Panel网站");
  // In UTF-8 the names start with the bytes 0x31 for "1", 0x53 for "S" and 0xE4 for "七", which
  // gives this order.
  const auto ssh = run.out.find("| SSH部署");
  const auto qiniu = run.out.find("| 七牛云CDN");
  ASSERT_NE(one_panel, std::string::npos);
  EXPECT_LT(one_panel, ssh);
  EXPECT_LT(ssh, qiniu);
  EXPECT_NE(run.out.find("| 名称"), std::string::npos);
  EXPECT_NE(
      run.out.find(
          R"({"provider":"ssh","keyPath":"","certPath":"","beforeCmd":"","afterCmd":"","host":"","port":"","user":"","password":"","key":"","mode":"password"})"),
      std::string::npos);

  EXPECT_EQ(Column(program_, TokenNumber(1), "deploy_provider_config"),
            R"([{"afterCmd":"test -s )" + dir +
                R"(/key.pem \u0026\u0026 true","beforeCmd":"","certPath":")" + dir +
                R"(/cert.pem","keyPath":")" + dir +
                R"(/key.pem","note":"\u003ckept\u003e","provider":"localhost"}])");
  EXPECT_EQ(Column(program_, TokenNumber(1), "deploy_status"), "部署成功");
  // The test never created this directory, so the deployment had to make it.
  EXPECT_EQ(ReadFile(dir + "/key.pem"), stored.key);
  EXPECT_EQ(ReadFile(dir + "/cert.pem"), stored.cert);
  // A credential record exists only while a target runs; none may remain afterwards.
  EXPECT_EQ(AccessRows(program_), "0\n");
}

TEST_F(SetUpFlow, ThreeTargetsStopAtTheFailingSecond) {
  Add(1);
  // Stored with Windows line ends: the targets get the texts without carriage returns.
  auto stored = MakeStoredCert(90);
  // Turns "a\nb\n" into "a\r\nb\r\n". The deployed files are later compared with the original
  // text, so a carriage return left in would fail the test.
  const auto crlf = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  SetColumns(program_, TokenNumber(1), {{"key", crlf(stored.key)}, {"cert", crlf(stored.cert)}});
  // The second target shows the credential record that exists while it runs, then fails.
  const std::string failing =
      R"({"provider":"localhost","keyPath":"/nonexistent/k","certPath":"/nonexistent/c",)"
      R"("beforeCmd":"sqlite3 data/data.db \"SELECT id, type, config FROM access\" >&2; exit 3",)"
      R"("afterCmd":""})";
  // The last of the two final newlines forms the empty line that ends the list.
  const std::string input =
      LocalTarget("one") + "\n" + failing + "\n" + LocalTarget("three") + "\n\n";
  const auto run = program_.Run({"deploy", TokenNumber(1)}, input);
  // A deployment that fails after a completed set-up still exits with 0.
  ASSERT_EQ(run.exit_status, 0) << run.out;

  // The command's standard error follows its exit status in the message. It shows a single row
  // with id 2: the first target's record is already gone and its id was not used again. The text
  // ends with the newline printed by sqlite3.
  const std::string error =
      "前置命令执行失败: exit status 3, 2|localhost|" +
      std::string(R"({"afterCmd":"","beforeCmd":"sqlite3 data/data.db \"SELECT id, type, config )"
                  R"(FROM access\" \u003e\u00262; exit 3","certPath":"/nonexistent/c",)"
                  R"("keyPath":"/nonexistent/k","provider":"localhost"})") +
      "\n";
  EXPECT_TRUE(run.out.ends_with("部署证书配置已保存\n部署证书失败, " + error + "\n")) << run.out;
  EXPECT_EQ(ReadFile(files_.path() / "one" / "cert.pem"), stored.cert);
  EXPECT_EQ(ReadFile(files_.path() / "one" / "key.pem"), stored.key);
  // The third target is never started once the second has failed.
  EXPECT_FALSE(std::filesystem::exists(files_.path() / "three"));
  EXPECT_EQ(Column(program_, TokenNumber(1), "deploy_status"), "部署失败, " + error);
  EXPECT_EQ(AccessRows(program_), "0\n");

  EXPECT_EQ(LogMessages(program_, "INFO"),
            (std::vector<std::string>{"开始部署证书", "部署证书成功, provider: localhost"}));
  // The log message lacks the trailing newline that the console and deploy_status keep, hence the
  // shortened copy.
  EXPECT_EQ(LogMessages(program_, "ERROR"),
            (std::vector<std::string>{"部署证书失败, provider: localhost, err: " +
                                      error.substr(0, error.size() - 1)}));
}

TEST_F(SetUpFlow, FailedSetUpsEndTheProgramWithStatusOne) {
  AddWithCert(1);
  AddWithCert(2);
  Add(3);

  // No deployment configuration and input that ends at once.
  auto run = program_.Run({"deploy", TokenNumber(1)});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(
      run.out.ends_with("请输入配置(JSON格式), 按回车键提交, 提交空行结束:\n"
                        "请添加至少一个证书部署设置\n"))
      << run.out;
  // Ending in the set-up is not recorded as a failed deployment.
  EXPECT_EQ(Column(program_, TokenNumber(1), "deploy_status"), "");

  // An empty first line is no target either; a stored configuration stays as it was.
  SetColumns(program_, TokenNumber(1), {{"deploy_provider_config", "[" + LocalTarget("a") + "]"}});
  SetColumns(program_, TokenNumber(2), {{"deploy_provider_config", "[" + LocalTarget("b") + "]"}});
  // With -reset the set-up asks again although both records have a configuration; the single
  // newline is an empty first answer.
  run = program_.Run({"deploy", "all", "-reset"}, "\n");
  EXPECT_EQ(run.exit_status, 1);
  // The batch ends with the first record: one set-up, nothing deployed.
  const auto lines = TextLines(run.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "请添加至少一个证书部署设置"), 1) << run.out;
  EXPECT_EQ(Column(program_, TokenNumber(1), "deploy_provider_config"),
            "[" + LocalTarget("a") + "]");
  EXPECT_FALSE(std::filesystem::exists(files_.path() / "a"));
  EXPECT_FALSE(std::filesystem::exists(files_.path() / "b"));

  // The apply set-up ends when the input does, after refusing what it got.
  run = program_.Run({"apply", TokenNumber(3)}, R"({"provider":"nope"})"
                                                "\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(
      run.out.ends_with("请输入配置(JSON格式), 按回车键提交:\n不支持 provider nope\n"
                        "请输入配置(JSON格式), 按回车键提交:\n输入已结束\n"))
      << run.out;
  EXPECT_EQ(Column(program_, TokenNumber(3), "apply_provider_config"), "");
  EXPECT_EQ(Column(program_, TokenNumber(3), "apply_status"), "");

  // A stored deployment configuration that does not decode as a list of objects.
  struct Case {
    std::string config;
    // Compared as a prefix, so the first case can stop where the JSON library's own wording
    // begins.
    std::string message;
  } cases[] = {
      {"not json", "解析部署证书失败: [json.exception.parse_error"},
      {"{}", "解析部署证书失败: 部署配置必须是JSON数组, 不能是 object"},
      {"[1]", "解析部署证书失败: 部署配置的每一项必须是JSON对象, 不能是 number"},
  };
  for (const auto& c : cases) {
    SetColumns(program_, TokenNumber(1), {{"deploy_provider_config", c.config}});
    run = program_.Run({"deploy", TokenNumber(1)});
    EXPECT_EQ(run.exit_status, 1) << c.config;
    EXPECT_EQ(run.out.rfind(c.message, 0), 0u) << run.out;
    // A single line of output shows that the program did not fall back to asking for a new
    // configuration.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
  EXPECT_EQ(AccessRows(program_), "0\n");
}

TEST_F(SetUpFlow, ApplySetUpAsksPerDomainAndAFailedIssuanceIsRecorded) {
  // Number 9 is not among the orders made by SetUp. Its domains are deliberately not in
  // alphabetical order: questions follow the order's list, while the stored object has its keys
  // sorted.
  service_.AddOrder(TokenNumber(9), {"b.two.test,a.two.test", closed_ca_, "2027-06-30 23:59:59"});
  ASSERT_EQ(program_.Run({"add"}, TokenNumber(9) + "\n").exit_status, 0);
  // The first line serves b.two.test. The second lacks secret_access_key and region, so a.two.test
  // is asked for again and takes the third, whose null is stored as an empty text.
  const std::string input =
      R"({"provider":"local","webroot":"/srv/b"})"
      "\n"
      R"({"provider":"aws","access_key_id":"i"})"
      "\n"
      R"({"provider":"aws","access_key_id":"i","secret_access_key":"s","region":"r","x":null})"
      "\n";
  const auto run = program_.Run({"apply", TokenNumber(9)}, input);
  ASSERT_EQ(run.exit_status, 0);

  const auto lines = TextLines(run.out);
  ASSERT_GE(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[0], "请为域名 b.two.test 设置申请证书的验证方式, 支持以下方式:");
  EXPECT_EQ(lines[1], "请输入配置(JSON格式), 按回车键提交:");
  EXPECT_EQ(lines[2], "请继续为域名 a.two.test 设置申请证书的验证方式.");
  EXPECT_EQ(lines[3], "请输入配置(JSON格式), 按回车键提交:");
  EXPECT_EQ(lines[6], "请输入配置(JSON格式), 按回车键提交:");
  EXPECT_EQ(lines[7], "申请证书验证方式设置已保存");
  ASSERT_EQ(lines.size(), 9u) << run.out;
  ASSERT_EQ(lines[8].rfind("申请证书失败, ", 0), 0u) << lines[8];
  // The wording of the connection error is not fixed here; it is taken from the console and must
  // reappear unchanged in apply_status and the log.
  const std::string error = lines[8].substr(std::string("申请证书失败, ").size());
  // Only the first domain shows the catalogue, sorted by name byte by byte.
  const auto table_end = run.out.find("请继续为域名");
  const auto aws = run.out.find("| AWS Route 53");
  const auto cloudns = run.out.find("| CloudNS DNS");
  // "CloudNS" comes before "Cloudflare" because "N" (0x4E) is a smaller byte than "f" (0x66).
  const auto cloudflare = run.out.find("| Cloudflare DNS");
  EXPECT_LT(aws, cloudns);
  EXPECT_LT(cloudns, cloudflare);
  EXPECT_LT(cloudflare, table_end);
  EXPECT_NE(run.out.find("email 可选，取决于认证方式"), std::string::npos);

  EXPECT_EQ(
      Column(program_, TokenNumber(9), "apply_provider_config"),
      R"({"a.two.test":{"access_key_id":"i","provider":"aws","region":"r",)"
      R"("secret_access_key":"s","x":""},"b.two.test":{"provider":"local","webroot":"/srv/b"}})");
  EXPECT_EQ(Column(program_, TokenNumber(9), "apply_status"), "申请失败, " + error);
  EXPECT_EQ(Column(program_, TokenNumber(9), "cert"), "");
  EXPECT_EQ(LogMessages(program_, "INFO").front(), "开始申请证书");
  const auto errors = LogMessages(program_, "ERROR");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "申请证书失败,  " + error);  // two operands: a blank between them
}

TEST_F(SetUpFlow, ThirtyDayAndOrderEndRules) {
  // A certificate is left alone with more than 30 days to run, or when it already lasts to the
  // order's end. The other cases must attempt issuance, which shows as the failure message. The
  // third case needs an order end later than the certificate's.
  struct Case {
    const char* name;
    double days_left;
    const char* order_expire;
    bool force;
    std::string out;  // the start of the output
  } cases[] = {
      {"40 days left", 40, "2027-06-30 23:59:59", false,
       "证书有效期大于30天, 无需申请\n证书未更新\n"},
      {"20 days left, lasts to the order's end", 20, "2020-01-01 00:00:00", false,
       "证书有效期与订单有效期一致, 无需申请\n证书未更新\n"},
      {"20 days left, the order goes on", 20, "2027-06-30 23:59:59", false, "申请证书失败, "},
      {"expired", -1, "2027-06-30 23:59:59", false, "申请证书失败, "},
      {"a year left, forced", 365, "2027-06-30 23:59:59", true, "申请证书失败, "},
  };
  const std::string apply_config = R"({"s1.test":{"provider":"local","webroot":"/srv"}})";
  Add(1);
  for (const auto& c : cases) {
    // Registers the same token again with this case's end date, which the program picks up because
    // it asks the service on every run.
    service_.AddOrder(TokenNumber(1), {"s1.test", closed_ca_, c.order_expire});
    const auto stored = MakeStoredCert(c.days_left);
    SetColumns(program_, TokenNumber(1),
               {{"key", stored.key},
                {"cert", stored.cert},
                {"apply_provider_config", apply_config},
                {"deploy_provider_config", "[" + LocalTarget("rules") + "]"}});
    std::vector<std::string> args = {"renew", TokenNumber(1)};
    if (c.force) args = {"apply", TokenNumber(1), "-force"};
    const auto run = program_.Run(args);
    EXPECT_EQ(run.exit_status, 0) << c.name;
    // Only the start is compared, as the issuance error that follows varies. If the output is
    // shorter, substr returns all of it and the comparison simply fails.
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << c.name << "\n" << run.out;
    // A deployment target is configured, yet nothing may be deployed when no new certificate was
    // obtained.
    EXPECT_FALSE(std::filesystem::exists(files_.path() / "rules")) << c.name;
    // The order was asked for again in every case.
    EXPECT_EQ(service_.requests().back().token, TokenNumber(1)) << c.name;
  }
}

}  // namespace
}  // namespace quillon::testing
