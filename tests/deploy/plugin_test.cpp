/*
 * Writes small shell scripts as plugins into a temporary directory and drives them through
 * scanning, metadata parsing and deployment. A deployment looks its plugin up in a registry,
 * rescans the configured plugin directory if the plugin or action is not there, then runs the
 * program with a JSON request on standard input and reads a JSON answer from its standard output.
 * The registry and the time limit variables belong to the whole process, so the fixture resets the
 * registry before a test and removes the variables after it.
 */
#include "deploy/plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "deploy/child_process.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "live_processes.h"

namespace quillon::deploy::plugin {
namespace {

using core::Json;
using quillon::testing::ReadFile;
using quillon::testing::WriteFile;
using testing::DeployEnv;

// The strict form: params and config are lists of objects with name, type, description and
// required, and options may hold arbitrary JSON.
constexpr char kStrictMetadata[] =
    R"({"status":"success","result":{"name":"strict","description":"d","version":"1.0",)"
    R"("author":"a","actions":[{"name":"deploy","description":"deploys","params":[{"name":"x",)"
    R"("type":"string","description":"x","required":false,"options":[{"v":1}]}]}],)"
    R"("config":[{"name":"host","type":"string","description":"h","required":true}]}})";

// The lenient form: params and config are objects that map a name to its description. A
// description may be something other than text, as for region, and an action after the first is
// ignored.
constexpr char kLenientMetadata[] =
    R"({"status":"success","result":{"name":"lenient","description":"d","version":"2",)"
    R"("author":"b","config":{"token":"API token","region":{"default":"cn"}},)"
    R"("actions":[{"name":"upload","description":"u","params":{"path":"where"}},)"
    R"({"name":"second","description":"never registered"}]}})";

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry outlives a test, so a plugin found by an earlier one would otherwise still be
    // known, and the refresh on a missing plugin would not be exercised.
    ResetPluginRegistry();
    plugins_ = env_.dir() / "plugins";
    std::filesystem::create_directories(plugins_);
  }
  // This runs even when an ASSERT has ended the test early, so a time limit set in one test does
  // not reach the next.
  void TearDown() override {
    unsetenv("QUILLON_PLUGIN_TIMEOUT");
    unsetenv("QUILLON_CMD_TIMEOUT");
  }

  // data/settings.db with plugin_dir pointing at the test's plugin directory.
  void UsePluginDir() {
    // The store is created relative to the working directory, which is the environment's own.
    // CREATE TABLE fails if the table exists, so a test can call this once. A test that does not
    // call it leaves the refresh without a directory to scan.
    const std::string sql =
        "CREATE TABLE settings(key TEXT, value TEXT); INSERT INTO settings "
        "VALUES('plugin_dir','" +
        plugins_.string() + "');";
    ASSERT_EQ(std::system(("sqlite3 data/settings.db \"" + sql + "\"").c_str()), 0);
  }

  // A shell-script plugin: `metadata` answers get_metadata; `action` is the script run for any
  // other request, with the request in $req.
  std::filesystem::path AddPlugin(const std::string& file, const std::string& metadata,
                                  const std::string& action) {
    // The file name may contain a directory, as in "b/strict.sh", so the parent is created first.
    const auto path = plugins_ / file;
    std::filesystem::create_directories(path.parent_path());
    // Command substitution strips trailing newlines, so a dot is added after the input and then
    // cut off again, which keeps the request byte for byte. The metadata is placed between single
    // quotes and so must not contain one. The pattern expects the request's JSON without spaces
    // around the colon.
    WriteFile(path,
              "#!/bin/sh\nreq=$(cat; echo .)\nreq=${req%.}\ncase \"$req\" in\n"
              "  *'\"action\":\"get_metadata\"'*) printf '%s' '" +
                  metadata +
                  "' ;;\n"
                  "  *) " +
                  action + " ;;\nesac\n");
    // Without the execute bit the file cannot be started as a program.
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string Access(const Json& access) { return env_.AddAccess(access, "plugin"); }

  core::Status DeployPlugin(const std::string& name, const std::string& action,
                            const std::string& params = "{}") {
    // Goes through the dispatcher like a real deployment and stores a new credential record on
    // every call. The plugin's own config is empty, so the request holds the given params and the
    // certificate.
    Json target =
        DeployEnv::Target({{"provider", "plugin"}, {"action", action}, {"params", params}},
                          Access({{"name", name}, {"config", "{}"}}));
    return deploy::Deploy(target, env_.logger());
  }

  DeployEnv env_;
  std::filesystem::path plugins_;
};

TEST_F(PluginTest, ScanReadsStrictAndLenientMetadata) {
  AddPlugin("b/strict.sh", kStrictMetadata, "true");
  AddPlugin("a-lenient.sh", kLenientMetadata, "true");
  // The metadata itself is usable, so the plugin is left out of the result purely because of the
  // exit status added below.
  AddPlugin("c-exits-1.sh",
            R"({"status":"success","result":{"name":"c","actions":[{"name":"x"}]}})", "true");
  WriteFile(plugins_ / "c-exits-1.sh",
            ReadFile(plugins_ / "c-exits-1.sh") + "exit 1\n");  // metadata with status 1: skipped
  WriteFile(plugins_ / "readme.txt", "not a program");
  // It runs and exits with status 0 but reports no name, under which it could be registered.
  AddPlugin("d-no-name.sh", R"({"status":"success","result":{"actions":[{"name":"x"}]}})", "true");

  const auto found = ScanPlugins(plugins_.string());
  // Of the five files two are accepted. One bad file does not stop the scan or turn it into an
  // error.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "lenient");  // lexical order, depth first
  EXPECT_EQ(found[1].name, "strict");
  EXPECT_EQ(found[1].path, (plugins_ / "b/strict.sh").string());

  const auto strict = FindPlugin("strict");
  ASSERT_TRUE(strict.has_value());
  ASSERT_EQ(strict->actions.size(), 1u);
  // Options are kept as the JSON they were, not turned into text.
  EXPECT_EQ(strict->actions[0].params[0].options, (std::vector<Json>{Json{{"v", 1}}}));
  EXPECT_TRUE(strict->config[0].required);

  const auto lenient = FindPlugin("lenient");
  ASSERT_TRUE(lenient.has_value());
  ASSERT_EQ(lenient->actions.size(), 1u);  // only the first action of the lenient form
  EXPECT_EQ(lenient->actions[0].name, "upload");
  ASSERT_EQ(lenient->actions[0].params.size(), 1u);
  EXPECT_EQ(lenient->actions[0].params[0].description, "where");
  // The entries come in key order and not as written, so region is at index 0 and token at index
  // 1.
  ASSERT_EQ(lenient->config.size(), 2u);
  EXPECT_EQ(lenient->config[1].name, "token");
  // The lenient form states neither type nor whether a value is required; the reader fills in
  // "string" and true.
  EXPECT_EQ(lenient->config[1].type, "string");
  EXPECT_EQ(lenient->config[1].description, "API token");
  EXPECT_TRUE(lenient->config[1].required);
  // A description that is not text is kept as its compact JSON.
  EXPECT_EQ(lenient->config[0].description, R"({"default":"cn"})");

  // A scan replaces the registry as a whole.
  EXPECT_TRUE(ScanPlugins((env_.dir() / "absent").string()).empty());
  EXPECT_FALSE(FindPlugin("strict").has_value());
}

TEST_F(PluginTest, MetadataErrors) {
  // The two barest results, without description, author or config, get the general text, while
  // fuller ones have the missing field named. The fields are checked in order: version is reported
  // before the empty actions list, and config given as an empty list before actions of the wrong
  // type. An empty config object is accepted.
  const struct {
    const char* output;
    const char* error;
  } cases[] = {
      {R"({"status":"error","message":"nope"})", "插件响应错误: nope"},
      {R"({"status":"success","result":{"name":"n","actions":[]}})", "元数据缺失"},
      {R"({"status":"success","result":{"name":"","actions":[{"name":"x"}]}})", "元数据缺失"},
      {R"({"status":"success","result":{"name":"n","description":"d","author":"a",)"
       R"("config":{},"actions":[]}})",
       "元数据缺失字段: version"},
      {R"({"status":"success","result":{"name":"n","description":"d","version":"1",)"
       R"("author":"a","config":[],"actions":{}}})",
       "元数据缺失字段: config"},
      {R"({"status":"success","result":{"name":"n","description":"d","version":"1",)"
       R"("author":"a","config":{},"actions":[]}})",
       "元数据缺失字段: actions"},
      {R"({"status":"success","result":{"name":"n","description":"d","version":"1",)"
       R"("author":"a","config":{},"actions":["x"]}})",
       "元数据 actions 格式错误"},
      {R"({"status":"success","result":{"name":"n","description":"d","version":"1",)"
       R"("author":"a","config":{},"actions":[{"name":"x","params":{}}]}})",
       "元数据缺失字段: action.description"},
  };
  for (const auto& c : cases) {
    // The same file is overwritten for each case. GetMetadata runs the program it is given, so
    // neither a scan nor the registry is involved.
    const auto path = AddPlugin("p.sh", c.output, "true");
    auto metadata = GetMetadata(path.string());
    ASSERT_FALSE(metadata.has_value()) << c.output;
    EXPECT_EQ(metadata.error().Message(), c.error) << c.output;
  }
  const auto garbage = AddPlugin("g.sh", "garbage", "true");
  // The rest of the message is the parser's wording and is not compared.
  EXPECT_TRUE(GetMetadata(garbage.string()).error().Message().starts_with("输出无效: "));
  WriteFile(plugins_ / "plain.txt", "text");
  // The file was written without the execute bit, so the failure is that of starting the program
  // and not of reading its answer.
  EXPECT_EQ(GetMetadata((plugins_ / "plain.txt").string()).error().Message(),
            "运行失败: fork/exec " + (plugins_ / "plain.txt").string() + ": Permission denied");
}

TEST_F(PluginTest, DeploySendsMergedSettingsAndTheCertificate) {
  UsePluginDir();
  // Diagnostics on standard error are discarded; the request is kept for inspection.
  AddPlugin("strict.sh", kStrictMetadata,
            "echo noise >&2; printf '%s' \"$req\" > '" + (env_.dir() / "request").string() +
                "'; echo '{\"status\":\"success\",\"message\":\"\"}'");
  // Three layers are merged, later ones winning: the plugin's config gives host "h" and mode "a",
  // the params change mode to "b", and the certificate's own key replaces the "key" in the params.
  Json target =
      DeployEnv::Target({{"provider", "plugin"},
                         {"action", "deploy"},
                         {"params", R"({"mode":"b","key":"not the key","note":"<a&b>"})"}},
                        Access({{"name", "strict"}, {"config", R"({"host":"h","mode":"a"})"}}));
  auto st = deploy::Deploy(target, env_.logger());
  ASSERT_TRUE(st.has_value()) << st.error().Message();

  const std::string request = ReadFile(env_.dir() / "request");
  const Json expected = {{"action", "deploy"},
                         {"params",
                          {{"host", "h"},
                           {"mode", "b"},
                           {"note", "<a&b>"},
                           {"key", testing::kTestKey},
                           {"cert", testing::kTestCert}}}};
  // Compared as text and not as parsed JSON, so key order, escaping and the final newline are part
  // of what a plugin can rely on.
  EXPECT_EQ(request, core::ToJson(expected) + "\n");
  EXPECT_NE(request.find(R"("note":"\u003ca\u0026b\u003e")"), std::string::npos);

  const std::string log = env_.RunLog();
  EXPECT_NE(log.find("使用插件部署..."), std::string::npos);
  EXPECT_NE(log.find("调用插件strict:deploy"), std::string::npos);
  // The registry starts empty, so this first deployment has to refresh it. The log line proves
  // that the plugin was found that way.
  EXPECT_NE(log.find("插件或插件内方法不存在，尝试刷新插件列表..."), std::string::npos);
  // The two spaces come from the empty message between the status and the missing result.
  EXPECT_NE(log.find("插件响应 plugin strict action deploy response {success  <nil>}"),
            std::string::npos)
      << log;

  // The plugin's own config may also be an object in the credential record.
  Json object_config =
      DeployEnv::Target({{"action", "deploy"}, {"params", "{}"}},
                        Access({{"name", "strict"}, {"config", {{"host", "obj"}}}}));
  // Called without the namespace and with no provider in the target, this is the plugin code's own
  // Deploy and not the dispatcher.
  ASSERT_TRUE(Deploy(object_config, env_.logger()).has_value());
  EXPECT_EQ(Json::parse(ReadFile(env_.dir() / "request")).at("params").at("host"), "obj");
}

TEST_F(PluginTest, UnknownPluginsActionsAndFailingPlugins) {
  EXPECT_EQ(DeployPlugin("lenient", "upload").error().Message(),
            "调用插件失败：插件未找到");  // no settings store at all
  UsePluginDir();
  // The exit status is 0 but the answer says error, and the answer decides.
  AddPlugin("lenient.sh", kLenientMetadata,
            R"(echo '{"status":"error","message":"disk full"}'; exit 0)");
  // The opposite case: the answer says success and the status is 1. The exit is in the branch for
  // actions, so the metadata query still ends with 0 and the scan accepts the plugin.
  AddPlugin("ok-exit-1.sh",
            R"({"status":"success","result":{"name":"exit1","actions":[{"name":"go"}]}})",
            R"(echo '{"status":"success"}'; exit 1)");
  AddPlugin("garbage.sh",
            R"({"status":"success","result":{"name":"garbage","actions":[{"name":"go"}]}})",
            "echo 'not json'");

  // The metadata lists "second", but the lenient form registers just the first action, so the
  // plugin is found and the action is not.
  EXPECT_EQ(DeployPlugin("lenient", "second").error().Message(),
            "调用插件失败：插件不支持该 action");
  EXPECT_EQ(DeployPlugin("missing", "upload").error().Message(), "调用插件失败：插件未找到");
  EXPECT_EQ(DeployPlugin("lenient", "upload").error().Message(),
            "调用插件失败：插件响应错误: disk full");
  EXPECT_TRUE(DeployPlugin("exit1", "go").has_value());  // exit status is not looked at
  EXPECT_TRUE(DeployPlugin("garbage", "go")
                  .error()
                  .Message()
                  .starts_with("调用插件失败：解析插件响应失败: "));
  // The raw output is quoted after the parse error with its newline intact, so whoever reads the
  // message sees what the plugin printed.
  EXPECT_TRUE(DeployPlugin("garbage", "go").error().Message().ends_with("\n内容: not json\n"));

  // Calling below the deploy step shows the typed errors, which let a caller tell a missing action
  // from a missing plugin without comparing texts.
  auto missing_action = CallPlugin("lenient", "second", Json::object(), env_.logger());
  EXPECT_TRUE(missing_action.error().Has<ErrActionNotFound>());
  auto missing_plugin = CallPlugin("missing", "x", Json::object(), env_.logger());
  EXPECT_TRUE(missing_plugin.error().Has<ErrPluginNotFound>());
  EXPECT_NE(env_.RunLog().find("插件不支持该 action plugin lenient action second"),
            std::string::npos);
}

TEST_F(PluginTest, APluginOverItsTimeLimitIsKilled) {
  UsePluginDir();
  // The plugin variable stays unset, so the command limit applies to plugins here.
  setenv("QUILLON_CMD_TIMEOUT", "1", 1);
  // One sleep runs in the background and one in the foreground. Killing just the shell would leave
  // both behind, still holding the output open, so a reader waiting for the end of the output
  // would hang.
  AddPlugin("slow.sh", R"({"status":"success","result":{"name":"slow","actions":[{"name":"go"}]}})",
            "sleep 4261 & sleep 4262; echo '{\"status\":\"success\"}'");
  // "yes" never stops writing, so the limit has to work while output keeps arriving and not just
  // when the plugin is silent.
  AddPlugin("chatty.sh",
            R"({"status":"success","result":{"name":"chatty","actions":[{"name":"go"}]}})", "yes");
  WriteFile(plugins_ / "stuck.sh", "#!/bin/sh\nsleep 4263\n");  // never answers get_metadata
  chmod((plugins_ / "stuck.sh").c_str(), 0755);

  // One second for the hanging metadata query, one for the action, each ended with what it
  // started; one that writes without end is held to the limit the same way.
  for (const char* name : {"slow", "chatty"}) {
    const auto started = std::chrono::steady_clock::now();
    auto st = DeployPlugin(name, "go");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Ten seconds is a loose bound: a deployment may spend one second on the stuck metadata query
    // and one on the action, and the rest is slack for a busy machine.
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "调用插件失败：plugin timed out after 1s");
    EXPECT_LT(elapsed, std::chrono::seconds(10));
  }
  // The unusual arguments identify the processes. 4261 and 4262 belong to the action of slow.sh,
  // 4263 to the metadata query of stuck.sh.
  for (const char* left : {"4261", "4262", "4263"}) {
    EXPECT_TRUE(quillon::testing::NoneLeft({"sleep", left})) << left;
  }
  EXPECT_NE(env_.RunLog().find("读取插件响应失败 plugin timed out after 1s"), std::string::npos);
}

TEST_F(PluginTest, TheLimitIsThePluginOneElseTheCommandOne) {
  // With neither variable set, a plugin may run for ten minutes.
  EXPECT_EQ(*PluginTimeout(), std::chrono::minutes(10));
  setenv("QUILLON_CMD_TIMEOUT", "3", 1);
  EXPECT_EQ(*PluginTimeout(), std::chrono::seconds(3));
  // The command variable still holds 3, so reading 7 shows that the plugin variable takes
  // precedence.
  setenv("QUILLON_PLUGIN_TIMEOUT", "7", 1);
  EXPECT_EQ(*PluginTimeout(), std::chrono::seconds(7));

  // A bad value is named, and no plugin looks merely missing because of it.
  setenv("QUILLON_PLUGIN_TIMEOUT", "soon", 1);
  const std::string bad =
      "QUILLON_PLUGIN_TIMEOUT: \"soon\" is not a number of seconds from 1 to 86400";
  EXPECT_EQ(PluginTimeout().error().Message(), bad);
  // No plugin named "any" exists and the refresh that would look for it fails on the limit, so the
  // message gives that cause and not "not found".
  EXPECT_EQ(DeployPlugin("any", "go").error().Message(), "调用插件失败：插件刷新失败: " + bad);
}

TEST_F(PluginTest, OnlyTheFirstMebibyteOfAnAnswerIsKept) {
  const auto path = plugins_ / "big.sh";
  // The output is well over the cap. With one mebibyte kept, 1048576 of the 3000000 bytes remain
  // and 1951424 are counted as dropped.
  WriteFile(path, "#!/bin/sh\nhead -c 3000000 /dev/zero\n");
  chmod(path.c_str(), 0755);
  auto run = RunChildProcess(path.string(), "{}", std::chrono::seconds(30));
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->out.size(), kMaxCommandOutput);
  EXPECT_EQ(run->out_dropped, 3000000 - kMaxCommandOutput);
  // Reading goes on past the cap and discards the rest. If it stopped there, the program would
  // block on a full pipe or be ended by a signal, and the status would not be 0.
  EXPECT_EQ(run->exit_status, 0);
}

TEST_F(PluginTest, TargetChecks) {
  const std::string good = Access({{"name", "p"}, {"config", "{}"}});
  // Starts from a target that passes the checks and changes single fields, so each row fails for
  // one reason.
  const auto target = [&](const Json& changes, const std::string& id) {
    return DeployEnv::Patched(DeployEnv::Target({{"action", "a"}, {"params", "{}"}}, id), changes);
  };
  // No plugin "p" is installed, so getting these texts instead of "not found" shows that the
  // checks come before the registry lookup. An empty text means that the row just has to fail; its
  // message ends in the parser's words and is compared by its beginning after the loop.
  const struct {
    Json target;
    std::string error;
  } cases[] = {
      {target({{"certificate", 1}}, good), "证书不存在"},
      {target({{"action", 5}}, good), "操作类型错误：action"},
      {target({{"provider_id", true}}, good), "参数错误：provider_id"},
      {target({}, "4242"), "API授权不存在：4242"},
      {target({}, env_.AddAccessText("[1")), ""},
      {target({}, Access({{"config", "{}"}})), "插件名称错误"},
      {target({}, Access({{"name", "p"}, {"config", "{"}})), ""},
      {target({}, Access({{"name", "p"}, {"config", 7}})), "插件配置格式错误"},
      {target({}, Access({{"name", "p"}})), "插件配置格式错误"},
      {target({{"params", nullptr}}, good), "插件参数错误：params"},
      {target({{"params", "[1]"}}, good),
       "插件参数解析错误：json: cannot unmarshal array into an object"},
      {target({{"certificate", {{"cert", "c"}}}}, good), "证书错误：key"},
      {target({{"certificate", {{"key", "k"}}}}, good), "证书错误：cert"},
  };
  // Each row is copied, since the array is const and Deploy is given a target it may modify.
  for (auto c : cases) {
    auto st = Deploy(c.target, env_.logger());
    ASSERT_FALSE(st.has_value()) << c.target.dump();
    if (c.error.empty()) continue;
    EXPECT_EQ(st.error().Message(), c.error) << c.target.dump();
  }
  // Two different JSON texts can be broken, the credential record and the plugin config inside it,
  // and each has its own prefix so that a user knows which to correct.
  Json bad_access = target({}, env_.AddAccessText("[1"));
  EXPECT_TRUE(Deploy(bad_access, env_.logger()).error().Message().starts_with("api配置解析错误："));
  Json bad_config = target({}, Access({{"name", "p"}, {"config", "{"}}));
  EXPECT_TRUE(
      Deploy(bad_config, env_.logger()).error().Message().starts_with("插件配置解析错误："));
}

}  // namespace
}  // namespace quillon::deploy::plugin
