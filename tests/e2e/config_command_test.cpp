// "quillon config": whole configurations given as JSON documents, for the keys the set-up offers
// and those it does not, stored as the set-up stores them and used by the next run without asking.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

#include "core/json.h"
#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/loopback_tls.h"
#include "fakes/pebble.h"

namespace quillon::testing {
namespace {

constexpr char kFirst[] = "config-token-000000001";
constexpr char kSecond[] = "config-token-000000002";
// The set-up asks for the domains in this order, so the lines typed into it must follow the same
// order.
constexpr char kDomains[] = "a.cfg.test,b.cfg.test";
// The text the set-up prints when it wants a configuration. Its absence from a run's output shows
// that the stored configuration was used.
constexpr char kPrompt[] = "请输入配置(JSON格式)";

// The same configurations as the set-up gets them (one line each) and as a document.
const std::string kAliyunLine =
    R"({"provider":"aliyun","access_key_id":"id<&>","access_key_secret":"aliyun-secret-1"})";
// Two cases the stored form must handle: a null value, which becomes an empty string, and the
// extra key "note", which is kept.
const std::string kAwsLine =
    R"({"provider":"aws","access_key_id":"AKIDEXAMPLE","secret_access_key":null,)"
    R"("region":"us-east-1","note":"kept"})";

// Sets up two records with the same domains, so that one can be configured through "config" and
// the other through the interactive set-up, and their stored columns compared byte for byte.
class ConfigCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    // kFirst is added first and so gets ID 1, which a later test uses in place of the token.
    for (const char* token : {kFirst, kSecond}) {
      service_.AddOrder(token, {kDomains, closed_ca_, "2027-06-30 23:59:59"});
      ASSERT_EQ(program_.Run({"add"}, std::string(token) + "\n").exit_status, 0);
    }
  }
  std::string LocalTarget(const std::string& dir) const {
    const auto base = (files_.path() / dir).string();
    return R"({"provider":"localhost","keyPath":")" + base + R"(/key.pem","certPath":")" + base +
           R"(/cert.pem","beforeCmd":"","afterCmd":"true \u0026\u0026 true"})";
  }
  // Writes the content to a file and returns its path, ready to be used as the FILE argument.
  std::string File(const std::string& name, const std::string& content) const {
    const auto path = files_.path() / name;
    WriteFile(path, content);
    return path.string();
  }

  // An ACME directory nobody listens at: issuance fails at once.
  std::string closed_ca_ = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/dir";
  fakes::CertService service_;
  InstalledProgram program_;
  TempDir files_;
};

// Gives the same two configurations once as a document and once as typed lines. The document has
// b.cfg.test first while the typed lines start with a.cfg.test, so equal columns also show that
// the input order does not matter.
TEST_F(ConfigCommand, ApplyDocumentIsStoredAsTheSetUpStoresItAndUsedWithoutAsking) {
  // A document as a person writes it: blanks, line breaks, keys in any order.
  const std::string document =
      "{\n  \"b.cfg.test\": " + kAwsLine + ",\n  \"a.cfg.test\": " + kAliyunLine + "\n}\n";
  const auto configured = program_.Run({"config", kFirst, "apply", File("apply.json", document)});
  ASSERT_EQ(configured.exit_status, 0) << configured.err;
  EXPECT_EQ(configured.err, "");
  // Shown as `show` shows it: the secret masked, the empty one left empty.
  EXPECT_EQ(configured.out,
            R"({"a.cfg.test":{"access_key_id":"id\u003c\u0026\u003e","access_key_secret":"******",)"
            R"("provider":"aliyun"},"b.cfg.test":{"access_key_id":"AKIDEXAMPLE","note":"kept",)"
            R"("provider":"aws","region":"us-east-1","secret_access_key":""}})"
            "\n");

  // The set-up given the same configurations stores the same bytes.
  const auto set_up = program_.Run({"apply", kSecond}, kAliyunLine + "\n" + kAwsLine + "\n");
  // The exit status is left alone because this run goes on to issuance, which fails at the closed
  // port; the message proves that the configuration was saved before that.
  ASSERT_NE(set_up.out.find("申请证书验证方式设置已保存"), std::string::npos) << set_up.out;
  const std::string stored = Column(program_, kFirst, "apply_provider_config");
  EXPECT_EQ(stored, Column(program_, kSecond, "apply_provider_config"));
  EXPECT_EQ(stored, R"({"a.cfg.test":{"access_key_id":"id\u003c\u0026\u003e",)"
                    R"("access_key_secret":"aliyun-secret-1","provider":"aliyun"},)"
                    R"("b.cfg.test":{"access_key_id":"AKIDEXAMPLE","note":"kept","provider":"aws",)"
                    R"("region":"us-east-1","secret_access_key":""}})");

  // The next apply goes straight to issuance (which fails at the closed directory).
  const auto applied = program_.Run({"apply", kFirst});
  EXPECT_EQ(applied.out.find(kPrompt), std::string::npos) << applied.out;
  EXPECT_NE(applied.out.find("申请证书失败"), std::string::npos) << applied.out;
}

// Both providers are accepted although the set-up does not offer them, and their secrets are
// masked in the output all the same.
TEST_F(ConfigCommand, ApplyDocumentFromStandardInputTakesKeysTheSetUpDoesNotOffer) {
  const std::string document =
      R"({"a.cfg.test":{"provider":"ns1","api_key":"ns1-key-value"},)"
      R"("b.cfg.test":{"provider":"azure","tenant_id":"t","client_id":"c",)"
      R"("client_secret":"azure-secret","environment":"china"}})";
  // Two spellings of the same request: a token with no file argument, and the numeric ID with "-".
  // Both read the document from standard input.
  const std::vector<std::vector<std::string>> runs = {{"config", kFirst, "apply"},
                                                      {"config", "1", "apply", "-"}};
  for (const auto& args : runs) {
    const auto run = program_.Run(args, document);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.find("azure-secret"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("ns1-key-value"), std::string::npos) << run.out;
    // The expected value is the document parsed and written again, so blanks and key order in the
    // input do not count.
    EXPECT_EQ(Column(program_, kFirst, "apply_provider_config"),
              core::ToJson(core::Json::parse(document)));
  }
  const auto applied = program_.Run({"apply", kFirst});
  EXPECT_EQ(applied.out.find(kPrompt), std::string::npos) << applied.out;
}

// Follows a deploy configuration from the document to its effect: stored first from a file, then
// replaced from standard input, then run against a real directory and a local HTTP server.
TEST_F(ConfigCommand, DeployDocumentsForTheCatalogueAndAWebhookAreStoredAndRunWithoutAsking) {
  const auto stored_cert = MakeStoredCert(90);
  // Both records need a key and a certificate, since the set-up run below deploys at once after
  // saving.
  for (const char* token : {kFirst, kSecond}) {
    SetColumns(program_, token, {{"key", stored_cert.key}, {"cert", stored_cert.cert}});
  }
  // A catalogue target from a file: the same bytes as the set-up stores for the same line.
  auto run = program_.Run(
      {"config", kFirst, "deploy", File("deploy.json", "[" + LocalTarget("one") + "]\n")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The target is followed by an empty line, which ends the list of targets in the set-up.
  const auto set_up = program_.Run({"deploy", kSecond}, LocalTarget("one") + "\n\n");
  ASSERT_NE(set_up.out.find("部署证书配置已保存"), std::string::npos) << set_up.out;
  EXPECT_EQ(Column(program_, kFirst, "deploy_provider_config"),
            Column(program_, kSecond, "deploy_provider_config"));

  // A webhook target (not in the catalogue) after it, from standard input; its flag stays a
  // boolean, its header value is masked when shown.
  LoopbackServer hook;
  // The handler runs on a thread of the server while the test reads the body on its own, so both
  // take this lock.
  std::mutex mutex;
  std::string received;
  hook.server().Post("/hook", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    received = req.body;
    res.set_content("{}", "application/json");
  });
  hook.Start();
  // __cert__ stands inside a JSON string, so the certificate's line breaks must be escaped when it
  // is filled in; the check at the end parses the body and expects the original text back.
  const std::string webhook = R"({"provider":"webhook","url":")" + hook.Url("/hook") +
                              R"(","data":"{\"cert\":\"__cert__\"}","method":"POST",)"
                              R"("headers":"X-Hook: hook-credential","ignore_ssl":true})";
  // The new document replaces the old one as a whole: the stored value compared below holds "two"
  // and the webhook, and "one" is gone.
  run = program_.Run({"config", kFirst, "deploy"}, "[" + LocalTarget("two") + "," + webhook + "]");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out.find("hook-credential"), std::string::npos) << run.out;
  // The header's name stays readable and its value alone is masked.
  EXPECT_NE(run.out.find(R"("headers":"X-Hook: ******")"), std::string::npos) << run.out;
  const std::string stored = Column(program_, kFirst, "deploy_provider_config");
  EXPECT_EQ(stored,
            core::ToJson(core::Json::parse("[" + LocalTarget("two") + "," + webhook + "]")));
  EXPECT_NE(stored.find(R"("ignore_ssl":true)"), std::string::npos) << stored;

  run = program_.Run({"deploy", kFirst});
  EXPECT_EQ(run.out.find(kPrompt), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("部署证书成功"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile(files_.path() / "two" / "cert.pem"), stored_cert.cert);
  std::lock_guard lock(mutex);
  EXPECT_EQ(core::Json::parse(received).at("cert"), stored_cert.cert);
  hook.Stop();
}

// Sends a series of faulty documents and checks the exact messages for each, then that both stored
// configurations are unchanged.
TEST_F(ConfigCommand, RefusedDocumentsNameEveryProblemAndStoreNothing) {
  const std::string apply_doc =
      R"({"a.cfg.test":)" + kAliyunLine + R"(,"b.cfg.test":)" + kAliyunLine + "}";
  const std::string deploy_doc = "[" + LocalTarget("kept") + "]";
  // Valid configurations are stored first, so that "unchanged" is measured against real contents
  // and not against empty columns.
  ASSERT_EQ(program_.Run({"config", kFirst, "apply"}, apply_doc).exit_status, 0);
  ASSERT_EQ(program_.Run({"config", kFirst, "deploy"}, deploy_doc).exit_status, 0);
  const std::string apply_before = Column(program_, kFirst, "apply_provider_config");
  const std::string deploy_before = Column(program_, kFirst, "deploy_provider_config");

  // 21 targets, one more than the limit of 20 named in the message. The comma is left out before
  // the first.
  std::string many = "[";
  for (int i = 0; i < 21; ++i) many += (i ? "," : "") + LocalTarget("t");
  many += "]";
  // The fields of a valid plugin target without the braces and the provider, which are added where
  // it is used. As the second of five targets it produces no message, so the reported numbers go
  // 1, 3, 4, 5 and show that positions count the valid targets too.
  const std::string plugin_ok = R"("name":"p","action":"a","params":"{}","config":{"k":1})";
  // Within one target or domain, fields of the wrong kind are reported by name in alphabetical
  // order and missing fields after them. All problems of a document are listed in one run, except
  // that a wrong outer type or a parse error is reported alone.
  struct Case {
    const char* name;
    const char* what;  // apply or deploy
    std::string document;
    std::vector<std::string> lines;  // standard error, in order; a line ending in "…" is a prefix
  } cases[] = {
      {"not JSON", "apply", R"({"a.cfg.test": {"api_key":"top-secret-1)", {"解析配置失败: …"}},
      {"object for deploy", "deploy", "{}", {"部署配置必须是JSON数组, 不能是 object"}},
      {"array for apply", "apply", "[]", {"申请配置必须是JSON对象, 不能是 array"}},
      {"domain missing and foreign",
       "apply",
       R"({"a.cfg.test":)" + kAliyunLine + R"(,"c.cfg.test":)" + kAliyunLine + "}",
       {"域名 b.cfg.test: 缺少配置", "域名 c.cfg.test: 不是此证书的域名"}},
      {"unknown key and missing field",
       "apply",
       R"({"a.cfg.test":{"provider":"nope","key":"top-secret-2"},)"
       R"("b.cfg.test":{"provider":"aws","access_key_id":"i","region":1}})",
       {"域名 a.cfg.test: 不支持 provider nope",
        "域名 b.cfg.test: 字段 region 的值必须是文本, 不能是 number",
        "域名 b.cfg.test: 缺少字段: secret_access_key"}},
      {"no target", "deploy", "[]", {"请添加至少一个证书部署设置"}},
      {"21 targets", "deploy", many, {"部署设置最多20个, 文档中有 21 个"}},
      {"plugin without its program",
       "deploy",
       R"([{"provider":"plugin","action":"a","params":"{}","config":"{}"}])",
       {"第1个部署设置: 缺少字段: name"}},
      {"shapes of plugin and webhook",
       "deploy",
       R"([{"provider":"plugin","name":"","action":"a","params":"[1]","config":5},)"
       R"({"provider":"plugin",)" +
           plugin_ok +
           R"(},"not an object",)"
           R"({"provider":"webhook","data":"{}","ignore_ssl":[1]},{"url":"u"}])",
       {"第1个部署设置: 字段 config 的值必须是JSON对象或包含JSON对象的文本",
        "第1个部署设置: 字段 name 的值必须是非空文本",
        "第1个部署设置: 字段 params 的值必须是包含JSON对象的文本",
        "第3个部署设置: 配置必须是JSON对象, 不能是 string",
        "第4个部署设置: 字段 ignore_ssl 的值必须是布尔值、数字或文本, 不能是 array",
        "第4个部署设置: 缺少字段: url", "第5个部署设置: 缺少字段: provider"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = program_.Run({"config", kFirst, c.what}, c.document);
    // A document that was read but refused exits with 1; usage errors and unreadable files exit
    // with 2.
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines;
    // Splits standard error into lines without an empty one after the final newline: for "a\nb\n"
    // start goes 0, 2, 4 and the loop ends with "a" and "b". If the last newline is absent, substr
    // stops at the end of the text.
    for (std::size_t start = 0; start < run.err.size();) {
      const auto end = run.err.find('\n', start);
      lines.push_back(run.err.substr(start, end - start));
      start = end == std::string::npos ? run.err.size() : end + 1;
    }
    // Asserted, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), c.lines.size()) << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (c.lines[i].ends_with("…")) {
        // "…" takes three bytes in UTF-8, so cutting three leaves the prefix. It is used for the
        // parse error, whose details come from the JSON library.
        EXPECT_TRUE(lines[i].starts_with(c.lines[i].substr(0, c.lines[i].size() - 3))) << lines[i];
      } else {
        EXPECT_EQ(lines[i], c.lines[i]);
      }
    }
    // Parser messages may quote the text they stopped at, and the first document breaks off in the
    // middle of a secret, so the error output must not repeat it.
    EXPECT_EQ(run.err.find("top-secret"), std::string::npos) << run.err;
    // Both columns are checked whichever one the document was meant for.
    EXPECT_EQ(Column(program_, kFirst, "apply_provider_config"), apply_before);
    EXPECT_EQ(Column(program_, kFirst, "deploy_provider_config"), deploy_before);
  }
}

TEST_F(ConfigCommand, UsageErrorsAndUnknownRecords) {
  const std::string usage = "usage: quillon config ID apply|deploy [FILE]\n";
  // No arguments, no kind, a kind that is neither apply nor deploy, and one argument too many.
  const std::vector<std::vector<std::string>> usage_errors = {
      {"config"},
      {"config", kFirst},
      {"config", kFirst, "show"},
      {"config", kFirst, "apply", "a", "b"}};
  for (const auto& args : usage_errors) {
    const auto run = program_.Run(args, "{}");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, usage);
  }
  // A missing file exits with 2 as a usage error does, but with its own message and not the usage
  // line.
  auto run = program_.Run({"config", kFirst, "apply", (files_.path() / "absent.json").string()});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_TRUE(run.err.starts_with("读取配置文件失败: ")) << run.err;

  // The document is valid, so the refusal comes from the unknown ID alone.
  run = program_.Run({"config", "99", "deploy"}, "[" + LocalTarget("x") + "]");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "未找到证书\n");
}

}  // namespace
}  // namespace quillon::testing
