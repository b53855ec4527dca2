#include <gtest/gtest.h>

#include "e2e/program.h"
#include "fakes/cert_service.h"

namespace quillon::testing {
namespace {

// Adding 100 keeps the number at three digits: 1 gives token-0000000000101 and 10 gives
// token-0000000000110, both 19 characters, so the table columns keep their width.
std::string TokenNumber(int n) { return "token-" + std::string(10, '0') + std::to_string(100 + n); }

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    // Ten is the smallest count with a two-digit id, which the sorting test needs.
    for (int n = 1; n <= 10; ++n) {
      service_.AddOrder(TokenNumber(n),
                        {"n" + std::to_string(n) + ".test,www.n" + std::to_string(n) + ".test",
                         "https://127.0.0.1:14000/dir", "2027-06-30 23:59:59"});
    }
  }
  ProgramRun Sql(const std::string& statement) {
    return RunProgram("/usr/bin/sqlite3",
                      {(program_.home() / "data" / "data.db").string(), statement},
                      program_.home());
  }

  fakes::CertService service_;
  InstalledProgram program_;
};

TEST_F(Records, AddPrintsTheNewRecordAsAOneRowTable) {
  // The token arrives with a Windows line ending; the carriage return must not become part of it.
  const auto run = program_.Run({"add"}, TokenNumber(1) + "\r\n");
  EXPECT_EQ(run.exit_status, 0);
  // Column widths count terminal cells, not bytes or characters: a four-character Chinese heading
  // fills 8 cells, and with a space on either side its rule is 10 dashes.
  EXPECT_EQ(run.out,
            "请输入证书令牌:\n"
            "+----+---------------------+---------------------+---------------------+----------+"
            "----------+----------+--------------+--------------+\n"
            "| ID | TOKEN               | 域名                | 订单有效期          | 订单状态 "
            "| 申请状态 | 部署状态 | 证书开始时间 | 证书结束时间 |\n"
            "+----+---------------------+---------------------+---------------------+----------+"
            "----------+----------+--------------+--------------+\n"
            "|  1 | token-0000000000101 | n1.test,www.n1.test | 2027-06-30 23:59:59 | 正常     "
            "|          |          |              |              |\n"
            "+----+---------------------+---------------------+---------------------+----------+"
            "----------+----------+--------------+--------------+\n");
}

TEST_F(Records, ListSortsIdsAsTextAndDeleteRemovesOnlyTheRecord) {
  const auto empty = program_.Run({"list"});
  EXPECT_EQ(std::count(empty.out.begin(), empty.out.end(), '\n'), 3)
      << empty.out;  // rule, header, rule
  // Adding in this order gives record n the id n, on which the lookups below rely.
  for (int n = 1; n <= 10; ++n)
    ASSERT_EQ(program_.Run({"add"}, TokenNumber(n) + "\n").exit_status, 0);
  const auto list = program_.Run({"list"});
  // Ids are right-aligned to the width of 10, so id 1 is searched as "|  1 | " and id 10 as "| 10
  // | ".
  const auto at = [&](int id) {
    return list.out.find("| " + std::string(id < 10 ? " " : "") + std::to_string(id) + " | ");
  };
  ASSERT_NE(at(1), std::string::npos) << list.out;
  EXPECT_LT(at(1), at(10));
  EXPECT_LT(at(10), at(2));
  EXPECT_LT(at(2), at(3));

  // One record is deleted by token and one by id. Ids do not move up: 2 is then unknown while 10
  // still names the last record, and 10 - 2 leaves 8 rows.
  EXPECT_EQ(program_.Run({"delete", TokenNumber(2)}).out, "删除证书成功\n");
  EXPECT_EQ(program_.Run({"show", "2"}).out, "未找到证书\n");
  EXPECT_EQ(program_.Run({"delete", "10"}).out, "删除证书成功\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM cert").out, "8\n");
}

TEST_F(Records, ShowMasksCredentialsAndWrapsLongValues) {
  ASSERT_EQ(program_.Run({"add"}, TokenNumber(1) + "\n").exit_status, 0);
  // keyPath has "key" in its name but is no credential, so it must stay readable while password
  // and private_key are masked.
  const std::string deploy =
      R"([{"host":"192.0.2.7","keyPath":"/etc/k","password":"hunter2","private_key":"PEM","provider":"ssh","user":"root"}])";
  // 39 characters before the run of p's, 260 p's and 3 after make 302, which wraps into lines of
  // 120, 120 and 62.
  const std::string apply =
      R"({"n1.test":{"provider":"local","path":")" + std::string(260, 'p') + R"("}})";
  // The JSON goes between single quotes unescaped, which works because it contains none. Without a
  // WHERE the update reaches every row, here just one.
  ASSERT_EQ(Sql("UPDATE cert SET deploy_provider_config='" + deploy + "', apply_provider_config='" +
                apply + "'")
                .exit_status,
            0);

  const auto run = program_.Run({"show", TokenNumber(1)});
  EXPECT_NE(
      run.out.find(
          R"("host":"192.0.2.7","keyPath":"/etc/k","password":"******","private_key":"******")"),
      std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("hunter2"), std::string::npos);
  EXPECT_EQ(run.out.find("PEM"), std::string::npos);
  // The 300-character apply configuration takes three lines of the 120-column value cell.
  const auto first = run.out.find(R"({"n1.test":)");
  ASSERT_NE(first, std::string::npos);
  std::size_t lines_with_p = 0;
  for (std::size_t pos = 0; (pos = run.out.find("pppppppppp", pos)) != std::string::npos;
       ++lines_with_p) {
    // Jumping to the line's end counts each line once; without it find would return the same
    // position forever.
    pos = run.out.find('\n', pos);
  }
  EXPECT_EQ(lines_with_p, 3u) << run.out;

  // Text that does not parse has no fields to mask one by one, so the whole value must be hidden.
  ASSERT_EQ(Sql("UPDATE cert SET apply_provider_config='not json'").exit_status, 0);
  EXPECT_NE(program_.Run({"show", "1"}).out.find("| 申请配置     | ******"), std::string::npos);
}

}  // namespace
}  // namespace quillon::testing
