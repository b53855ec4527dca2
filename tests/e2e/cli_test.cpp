/*
 * Runs the installed program as a separate process and compares its output, exit status and files
 * with fixed expectations, without any certificate service. Each test makes its own
 * InstalledProgram, so it starts from an empty database and an unknown token is the normal case.
 * The tests also fix the exit statuses: 0 even when a record is not found, 2 when an option cannot
 * be parsed.
 */
#include <gtest/gtest.h>

#include "e2e/program.h"

namespace quillon::testing {
namespace {

// Compared byte for byte with the output of "help", including the newline after the last sentence.
constexpr char kHelp[] = R"(用法: quillon COMMAND [选项]

自动化SSL证书管理工具

命令:
  add      使用令牌添加证书
  show     查看证书详情
  delete   删除证书配置
  list     列出所有管理的证书
  apply    申请证书
  deploy   部署证书
  renew    续签证书
  config   从JSON文档设置申请或部署配置 (quillon config ID apply|deploy [FILE])
  help     打印此帮助消息
  version  打印版本信息

运行 'quillon COMMAND -help' 查看命令的详细信息。
)";

// Four spaces and a tab come before each description, the layout of Go's flag package; an editor
// that turns tabs into spaces would break the comparison if the escapes were written out.
constexpr char kApplyOptions[] =
    "Usage of apply:\n  -force\n    \t是否强制申请证书\n  -proxy string\n    \t代理地址\n"
    "  -reset\n    \t是否重置验证配置\n";

TEST(Cli, StartsNextToItsExecutableFromAnyDirectory) {
  InstalledProgram program;
  const auto first = program.Run({"version"});
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.out, "quillon version 1.0.0\n");
  const auto home = program.home();
  // The directory and the database are open to their owner alone, since the records hold private
  // keys and provider credentials.
  EXPECT_EQ(quillon::testing::FileMode(home / "data"), 0700u);
  EXPECT_EQ(quillon::testing::FileMode(home / "data" / "data.db"), 0600u);
  EXPECT_TRUE(std::filesystem::exists(home / "logs" / "run.log"));
  EXPECT_FALSE(std::filesystem::exists(program.elsewhere() / "data"));
  EXPECT_FALSE(std::filesystem::exists(home / "data" / "settings.db"));

  // Reads the database with the sqlite3 tool. WAL mode is stored in the database file, so a
  // separate connection sees it too, and it comes out as the first line.
  const auto schema = [&] {
    return RunProgram("/usr/bin/sqlite3",
                      {(home / "data" / "data.db").string(),
                       "PRAGMA journal_mode; SELECT name, sql FROM sqlite_master ORDER BY name;"},
                      home)
        .out;
  };
  const std::string before = schema();
  EXPECT_EQ(before.rfind("wal\n", 0), 0u) << before;
  // The tool separates columns with "|", so "cert|" matches a table name followed by its
  // definition.
  for (const char* table : {"access|", "accounts|", "cert|"}) {
    EXPECT_NE(before.find(table), std::string::npos) << table;
  }
  EXPECT_EQ(program.Run({"list"}).exit_status, 0);
  // A second start must leave an existing schema exactly as it was.
  EXPECT_EQ(schema(), before);
}

TEST(Cli, FixedTextsAndUsageLines) {
  InstalledProgram program;
  // Command names are case-sensitive, and an unknown one is echoed at the end of the hint. "add"
  // gets no input here, so it prompts and then fails on an empty token.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"help"}, kHelp},
      {{}, "Run 'quillon help' for more information \n"},
      {{"HELP"}, "Run 'quillon help' for more information HELP\n"},
      {{"show"}, "usage: quillon show ID\n"},
      {{"delete"}, "usage: quillon delete ID\n"},
      {{"apply"}, "usage: quillon apply id [-reset]\n"},
      {{"renew"}, "usage: quillon renew token\n"},
      {{"deploy"}, "usage: quillon deploy id [-reset]\n"},
      {{"show", "42"}, "未找到证书\n"},
      {{"delete", "nope"}, "未找到证书\n"},
      {{"apply", "-help"},
       "申请证书失败, 未找到证书\n"},  // an option before the token is the token
      {{"deploy", "missing", "-reset"}, "部署证书失败, 未找到证书\n"},
      {{"renew", "missing"}, "申请证书失败, 未找到证书\n"},
      {{"add"}, "请输入证书令牌:\n添加证书失败, 未找到证书\n"},
  };
  for (const auto& c : cases) {
    const auto run = program.Run(c.args);
    EXPECT_EQ(run.out, c.out) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(run.exit_status, 0);
  }
}

TEST(Cli, OptionHelpAndOptionErrors) {
  InstalledProgram program;
  // No record has the token "tok", yet the help appears without a complaint about it: options are
  // parsed before the record is looked up. Help goes to standard error and leaves standard output
  // empty.
  const auto help = program.Run({"apply", "tok", "-help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, kApplyOptions);
  EXPECT_EQ(help.out, "");

  EXPECT_EQ(program.Run({"renew", "tok", "-h"}).err,
            "Usage of renew:\n  -proxy string\n    \t代理地址\n");
  EXPECT_EQ(program.Run({"deploy", "tok", "--help"}).err,
            "Usage of deploy:\n  -reset\n    \t是否重置验证配置\n");

  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"apply", "tok", "-bogus"}, "flag provided but not defined: -bogus"},
      {{"apply", "tok", "-reset=maybe"}, "invalid boolean value \"maybe\" for -reset: parse error"},
      {{"apply", "tok", "-proxy"}, "flag needs an argument: -proxy"},
      {{"deploy", "tok", "-force"}, "flag provided but not defined: -force"},
  };
  for (const auto& c : cases) {
    const auto run = program.Run(c.args);
    EXPECT_EQ(run.exit_status, 2) << c.first_line;
    // The reason comes first and the command's usage follows it, so only the text up to the first
    // newline is compared.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    EXPECT_NE(run.err.find("Usage of " + c.args[0] + ":\n"), std::string::npos);
  }
  // Parsing stops at the first word that is not an option: the stray "-bogus" after it is ignored.
  EXPECT_EQ(program.Run({"apply", "tok", "stray", "-bogus"}).exit_status, 0);
  // "--" ends the options, so "-bogus" after it counts as a plain word.
  EXPECT_EQ(program.Run({"apply", "tok", "-reset", "--", "-bogus"}).exit_status, 0);
}

TEST(Cli, UnwritableLogIsReported) {
  InstalledProgram program;
  // A directory in the log's place makes opening it fail even for root, which file permissions
  // would not.
  std::filesystem::create_directories(program.home() / "logs" / "run.log");  // a directory
  const auto run = program.Run({"version"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out.rfind("初始化日志文件失败, ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace quillon::testing
