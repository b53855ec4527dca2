// A batch over many records must not hold a file descriptor per record: every operation's run-log
// writer closes when the operation ends.
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"

namespace quillon::testing {
namespace {

// There must be far more records than descriptors: a run that kept one open for each record would
// hit the limit of 256 before it was a quarter of the way through the 1200.
constexpr int kRecords = 1200;
constexpr int kFileLimit = 256;

// Pads the number to six digits, so Token(7) is "bulk-token-000007", the same text that
// printf('bulk-token-%06d', i) produces in the SQL below. With more than six digits the unsigned
// subtraction would wrap around, so kRecords has to stay under one million.
std::string Token(int n) {
  std::string number = std::to_string(n);
  return "bulk-token-" + std::string(6 - number.size(), '0') + number;
}

TEST(BatchLimits, RenewAllOverManyRecordsWithFewFileDescriptors) {
  fakes::CertService service;
  InstalledProgram program;
  program.SetEnv("QUILLON_SERVICE_URL", service.base_url());
  for (int n = 1; n <= kRecords; ++n) {
    service.AddOrder(Token(n), {"bulk" + std::to_string(n) + ".test", "https://127.0.0.1:9/dir",
                                "2099-12-31 23:59:59"});
  }
  ASSERT_EQ(program.Run({"version"}).exit_status, 0);  // creates the database

  // Every record holds a certificate with 90 days left and both configurations.
  const auto stored = MakeStoredCert(90);
  // One recursive INSERT fills the table, where adding the orders through the program would cost a
  // process for each. The 'x' domains are placeholders that the refresh replaces, which the last
  // check relies on.
  const auto run_sql =
      program.Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(kRecords) +
                  ") INSERT INTO cert (token, domains, acme_directory, order_expire, order_status, "
                  "apply_provider_config, deploy_provider_config, key, cert) "
                  "SELECT printf('bulk-token-%06d', i), 'x', 'x', 'x', 'x', "
                  "'{\"x\":{\"provider\":\"local\",\"webroot\":\"/srv\"}}', "
                  "'[{\"provider\":\"localhost\"}]', '" +
                  stored.key + "', '" + stored.cert + "' FROM n");
  ASSERT_EQ(run_sql.exit_status, 0) << run_sql.err;

  const auto run = program.RunWithFileLimit(kFileLimit, {"renew", "all"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const auto lines = TextLines(run.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "证书有效期大于30天, 无需申请"), kRecords);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "证书未更新"), kRecords);
  // Two lines for each record and one summary line: 2 * 1200 + 1 = 2401.
  EXPECT_EQ(lines.size(), 2u * kRecords + 1) << run.out.substr(0, 2000);
  EXPECT_EQ(lines.back(), "完成: 成功 0, 失败 0, 跳过 " + std::to_string(kRecords));
  EXPECT_EQ(run.out.find("too many open files"), std::string::npos);
  EXPECT_EQ(run.out.find("Too many open files"), std::string::npos);
  // One request for each record shows that a skipped renewal still asks the service about its
  // order.
  EXPECT_EQ(service.requests().size(), static_cast<std::size_t>(kRecords));
  // Every order was refreshed from the service.
  EXPECT_EQ(program.Sql("SELECT count(*) FROM cert WHERE domains LIKE 'bulk%'").out,
            std::to_string(kRecords) + "\n");
}

}  // namespace
}  // namespace quillon::testing
