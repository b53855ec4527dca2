#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cert/cert.h"
#include "cert_factory.h"
#include "database_dir.h"
#include "fakes/cert_service.h"
#include "test_support.h"

namespace quillon::cert {
namespace {

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

// A fresh working directory with the database, and the service stand-in configured.
class CertStoreTest : public ::testing::Test {
 protected:
  // The address is known only once service_ is constructed, so the variable is set here, before a
  // test makes its first call. The one known order is for kToken.
  void SetUp() override {
    setenv("QUILLON_SERVICE_URL", service_.base_url().c_str(), 1);
    service_.AddOrder(kToken,
                      {"a.test,b.test", "https://127.0.0.1:14000/dir", "2027-06-30 23:59:59"});
  }
  void TearDown() override { unsetenv("QUILLON_SERVICE_URL"); }

  testing::DatabaseDir dir_;
  fakes::CertService service_;
};

// Adds an order, fills in fields the service knows nothing of, then adds again. The refresh must
// replace the order's fields and leave the others alone.
TEST_F(CertStoreTest, AddCertStoresTheOrderAndRefreshKeepsEverythingElse) {
  auto added = AddCert(kToken);
  ASSERT_TRUE(added.has_value()) << added.error().Message();
  EXPECT_EQ(added->id, 1);
  EXPECT_EQ(added->domains, "a.test,b.test");
  EXPECT_EQ(added->acme_directory, "https://127.0.0.1:14000/dir");
  EXPECT_EQ(added->order_expire, "2027-06-30 23:59:59");
  EXPECT_EQ(added->order_status, "正常");
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.requests()[0].version_header, "1.0.0");

  storage::Row saved{{"apply_provider_config", std::string("{\"a\":1}")},
                     {"key", std::string("KEY")}};
  // SaveCert returns true when it created a record and false when it changed an existing one;
  // false here shows that AddCert had already stored the token.
  ASSERT_EQ(SaveCert(kToken, saved).value(), false);
  // Registering the same token again replaces the service's answer, so the refresh has new values
  // to bring in.
  service_.AddOrder(kToken, {"a.test", "https://127.0.0.1:14000/dir", "2028-01-01 00:00:00"});
  auto refreshed = AddCert("1");  // a short text is an id: the stored token is asked for
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().Message();
  EXPECT_EQ(service_.requests().back().token, kToken);
  EXPECT_EQ(refreshed->domains, "a.test");
  EXPECT_EQ(refreshed->order_expire, "2028-01-01 00:00:00");
  EXPECT_EQ(refreshed->apply_provider_config, "{\"a\":1}");
  EXPECT_EQ(refreshed->key, "KEY");
}

TEST_F(CertStoreTest, UnknownTokensCreateNothing) {
  auto short_unknown = AddCert("abcdefghijklmno");  // 15 characters: never sent
  ASSERT_FALSE(short_unknown.has_value());
  EXPECT_EQ(short_unknown.error().Message(), "未找到证书");
  EXPECT_TRUE(service_.requests().empty());

  // This one is long enough to be asked for, so the service sees one request in total. Its refusal
  // must not leave a record behind, which the empty list confirms.
  auto rejected = AddCert("ffffffffffffffffffffffffffffffff");
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().Message(), "未找到证书");
  EXPECT_EQ(service_.requests().size(), 1u);
  EXPECT_TRUE(GetList(1, 10000)->rows.empty());
}

TEST_F(CertStoreTest, ServiceErrorsReachTheStoredOrderStatus) {
  // The record must exist first: the later failures have an order_status to overwrite only because
  // this call succeeded.
  ASSERT_TRUE(AddCert(kToken).has_value());
  service_.SetRawAnswer(kToken, 200, R"({"error":"订单已过期"})");
  auto failed = AddCert(kToken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "订单已过期");
  EXPECT_EQ(GetCert(kToken)->order_status, "订单已过期");

  // The service's "not-found" is translated into the program's own message, both in the returned
  // error and in the stored status; other error texts are passed on as they are.
  service_.SetRawAnswer(kToken, 200, R"({"error":"not-found"})");
  EXPECT_EQ(AddCert(kToken).error().Message(), "未找到证书");
  EXPECT_EQ(GetCert(kToken)->order_status, "未找到证书");
}

// The HTTP status doesn't decide: a 500 with complete data succeeds, and a 200 with an error or
// without data fails. An empty "error" counts as none. The expiry must be present but isn't
// checked as a date here, so "e" is accepted. "*" stands for a failure with any message.
TEST_F(CertStoreTest, ServiceAnswersAreJudgedByTheirBody) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  } cases[] = {
      {500, R"({"Data":{"domains":"x.test","acmeDirectory":"d","expire":"2027-01-01 00:00:00"}})",
       ""},
      {200, R"({"error":"","Data":{"domains":"x.test","acmeDirectory":"d","expire":"e"}})", ""},
      {200, R"({"error":""})", "Data 为空"},
      {200, R"({"Data":null})", "Data 为空"},
      {200, R"({"Data":{"domains":"x.test","acmeDirectory":"d"}})", "Data 缺少 expire"},
      {200, "<html>busy</html>", "*"},
      {200, "[1,2]", "*"},
  };
  for (const auto& c : cases) {
    service_.SetRawAnswer(kToken, c.status, c.body);
    auto got = AddCert(kToken);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.body << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.body;
      if (c.error != "*") {
        EXPECT_EQ(got.error().Message(), c.error);
      }
    }
  }
}

TEST_F(CertStoreTest, TokenIsOneEscapedQueryValueAndTrailingSlashesDoNotMatter) {
  // Unescaped, the "&" and "=" in this token would start a second renewToken parameter, and "+"
  // could be read back as a space. The token is long enough to be sent rather than taken for an
  // id.
  const std::string odd = "abc&renewToken=x y+z/0123456789";
  service_.AddOrder(odd, {"o.test", "d", "2027-01-01 00:00:00"});
  setenv("QUILLON_SERVICE_URL", (service_.base_url() + "//").c_str(), 1);
  ASSERT_TRUE(AddCert(odd).has_value());
  const auto seen = service_.requests().back();
  EXPECT_EQ(seen.token, odd);
  // rfind with position 0 tests for a prefix: the two slashes added to the base address must not
  // show up before "/api".
  EXPECT_EQ(seen.target.rfind("/api/ssl/DescribeRenewToken?renewToken=", 0), 0u) << seen.target;
  EXPECT_EQ(seen.target.find('&'), std::string::npos) << seen.target;
}

TEST_F(CertStoreTest, LookupByIdOrTokenSaveAndDelete) {
  storage::Row first{{"domains", std::string("a")},
                     {"acme_directory", std::string("")},
                     {"order_expire", std::string("")},
                     {"order_status", std::string("")}};
  // SaveCert adds create_time to the caller's own row when it creates a record, which is why the
  // row is a variable and is looked at afterwards.
  ASSERT_EQ(SaveCert("tok-one", first).value(), true);
  EXPECT_TRUE(first.contains("create_time"));
  // Digits are read as a number, so "001" finds id 1, while "007" means id 7, which doesn't exist.
  // Other text is looked up as a token.
  EXPECT_EQ(GetCert("007").error().Message(), "未找到证书");
  EXPECT_EQ(GetCert("001")->token, "tok-one");
  EXPECT_EQ(GetCert("tok-one")->domains, "a");

  // A row holding just some columns changes those and no others: domains keeps its value.
  storage::Row change{{"apply_status", std::string("申请成功")}};
  ASSERT_EQ(SaveCert("tok-one", change).value(), false);
  EXPECT_EQ(GetCert("1")->domains, "a");
  EXPECT_EQ(GetCert("1")->apply_status, "申请成功");

  ASSERT_TRUE(DelCert("tok-one").has_value());
  ASSERT_TRUE(DelCert("tok-one").has_value());  // deleting nothing is no error
  EXPECT_FALSE(GetCert("1").has_value());
}

// An empty end time sorts before any date, so records never issued come first. The records are
// added in another order than the expected one, so insertion order can't pass for sorting.
TEST_F(CertStoreTest, ListIsOrderedByEndTimeNeverIssuedFirst) {
  const std::pair<const char*, const char*> records[] = {
      {"late", "2027-01-01 00:00:00 +0000 UTC"},
      {"never", ""},
      {"early", "2026-05-01 00:00:00 +0000 UTC"}};
  for (const auto& [token, end] : records) {
    storage::Row row{{"domains", std::string("d")},
                     {"acme_directory", std::string("")},
                     {"order_expire", std::string("")},
                     {"order_status", std::string("")},
                     {"end_time", std::string(end)}};
    ASSERT_TRUE(SaveCert(token, row).has_value());
  }
  auto list = GetList(1, 10000);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->total, 3);
  std::vector<std::string> order;
  for (const auto& row : list->rows) order.push_back(storage::ValueText(row.at("token")));
  EXPECT_EQ(order, (std::vector<std::string>{"never", "early", "late"}));
  // Pages count from 1: with three records and two per page, the second page holds the one left
  // over.
  EXPECT_EQ(GetList(2, 2)->rows.size(), 1u);
}

// A batch walks the records in this order: those with the same end time (all never issued, for a
// start) in the order they were added.
TEST_F(CertStoreTest, ListKeepsRecordsOfTheSameEndTimeInIdOrder) {
  // The tokens are added out of alphabetical order, so sorting by token would be noticed.
  for (const char* token : {"token-c", "token-a", "token-b"}) {
    storage::Row row{{"domains", std::string("d")},
                     {"acme_directory", std::string("")},
                     {"order_expire", std::string("")},
                     {"order_status", std::string("")}};
    ASSERT_TRUE(SaveCert(token, row).has_value());
  }
  // The second selection leaves out end_time: the order must hold even when the column it depends
  // on is not asked for.
  for (const auto& columns : {std::vector<std::string>{},
                              std::vector<std::string>{"id", "token", "apply_provider_config"}}) {
    auto list = GetList(1, 10000, columns);
    ASSERT_TRUE(list.has_value()) << list.error().Message();
    std::vector<std::string> order;
    for (const auto& row : list->rows) order.push_back(storage::ValueText(row.at("token")));
    EXPECT_EQ(order, (std::vector<std::string>{"token-c", "token-a", "token-b"}));
  }
}

// IsValid wants a certificate that has started and has at least about the given number of days
// left; IsEnd tells whether it lasts to the end of the order. The 31 and 29 day certificates lie a
// day to either side of the limit, so the time the test takes doesn't matter.
TEST(CertValidity, DaysLeftAndOrderEnd) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto key = testing::MakeEcKey();
  const auto pem = [&](system_clock::time_point not_before, system_clock::time_point not_after) {
    return testing::MakeCertificatePem(key.get(),
                                       {.not_before = not_before, .not_after = not_after});
  };
  Cert c;
  // Without a certificate both answers are false, so a new record is neither valid nor finished.
  EXPECT_FALSE(c.IsValid(30));  // no certificate
  EXPECT_FALSE(c.IsEnd());
  c.cert = pem(now - hours(1), now + hours(24 * 31));
  EXPECT_TRUE(c.IsValid(30));
  c.cert = pem(now - hours(1), now + hours(24 * 29));
  EXPECT_FALSE(c.IsValid(30));
  c.cert = pem(now - hours(48), now - hours(1));
  // Even with no days demanded, an expired certificate isn't valid.
  EXPECT_FALSE(c.IsValid(0));
  c.cert = pem(now + hours(1), now + hours(24 * 90));
  EXPECT_FALSE(c.IsValid(30));  // not yet valid
  c.cert = "not a certificate";
  EXPECT_FALSE(c.IsValid(30));

  // The order's expiry is Shanghai wall-clock time: 2030-01-01 08:00:00 CST is midnight UTC.
  const auto order_end = sys_days(year(2030) / 1 / 1);
  c.order_expire = "2030-01-01 08:00:00";
  // Reaching the order's end to the second is enough, and one second less is not. Reading the
  // expiry as UTC would put it eight hours later and fail this check.
  c.cert = pem(now - hours(1), order_end);
  EXPECT_TRUE(c.IsEnd());  // same second
  c.cert = pem(now - hours(1), order_end - seconds(1));
  EXPECT_FALSE(c.IsEnd());
  c.cert = pem(now - hours(1), order_end + hours(1));
  EXPECT_TRUE(c.IsEnd());
  // An expiry that can't be read never counts as reached, whatever the certificate's dates.
  c.order_expire = "garbage";
  EXPECT_FALSE(c.IsEnd());
}

// A certificate falls due when its remaining time drops below a limit taken from its lifetime: 6
// days gives 3, 47 gives about 15.7, and 200 would give 66.7 but is capped at 30. Only then does
// the order's end matter: with 60 of 90 days left an ended order still yields kTimeLeft, and with
// 29.9 left it yields kLastsToOrderEnd.
TEST(CertValidity, DueByLifetimeAndOrderEnd) {
  using namespace std::chrono;
  using Due = Cert::Due;
  const auto key = testing::MakeEcKey();
  constexpr char kOrderGoesOn[] = "2099-12-31 23:59:59";
  constexpr char kOrderEnded[] = "2020-01-01 00:00:00";  // every certificate lasts to it
  struct Case {
    double lifetime_days;
    double days_left;
    const char* order_expire;
    Due due;
  } cases[] = {
      // Under 10 days: due with half of the lifetime left.
      {6, 5.9, kOrderGoesOn, Due::kTimeLeft},
      {6, 3.1, kOrderGoesOn, Due::kTimeLeft},
      {6, 2.9, kOrderGoesOn, Due::kNow},
      {6, 1, kOrderEnded, Due::kLastsToOrderEnd},
      {9, 4.4, kOrderGoesOn, Due::kNow},
      // From 10 days: a third of the lifetime, at most 30 days.
      {10, 4, kOrderGoesOn, Due::kTimeLeft},
      {30, 29.9, kOrderGoesOn, Due::kTimeLeft},
      {30, 10.1, kOrderGoesOn, Due::kTimeLeft},
      {30, 9.9, kOrderGoesOn, Due::kNow},
      {47, 16, kOrderGoesOn, Due::kTimeLeft},
      {47, 15.5, kOrderGoesOn, Due::kNow},
      {47, 15.5, kOrderEnded, Due::kLastsToOrderEnd},
      {90, 60, kOrderGoesOn, Due::kTimeLeft},
      {90, 30.1, kOrderGoesOn, Due::kTimeLeft},
      {90, 29.9, kOrderGoesOn, Due::kNow},
      {90, 29.9, kOrderEnded, Due::kLastsToOrderEnd},
      {90, 60, kOrderEnded, Due::kTimeLeft},
      {200, 100, kOrderGoesOn, Due::kTimeLeft},
      {200, 30.1, kOrderGoesOn, Due::kTimeLeft},
      {200, 29.9, kOrderGoesOn, Due::kNow},
      {398, 300, kOrderGoesOn, Due::kTimeLeft},
      {398, 30.1, kOrderGoesOn, Due::kTimeLeft},
      {398, 29.9, kOrderGoesOn, Due::kNow},
      {398, 29.9, kOrderEnded, Due::kLastsToOrderEnd},
      // Expired or not yet valid: due, whatever the order.
      {90, -1, kOrderEnded, Due::kNow},
      {90, 91, kOrderGoesOn, Due::kNow},
  };
  // Taken once for the table, while DueByDates gets a later time. The cases stay at least 0.1 day,
  // or 2.4 hours, away from their limits, so the delay can't tip a result.
  const auto now = system_clock::now();
  const auto days = [](double d) { return seconds(static_cast<int64_t>(d * 86400)); };
  for (const Case& c : cases) {
    Cert record;
    record.order_expire = c.order_expire;
    // The end is set from the days left and the start is counted back from it. With 91 days left
    // of 90, the start lies a day ahead, which makes the certificate not yet valid.
    const auto not_after = now + days(c.days_left);
    record.cert = testing::MakeCertificatePem(
        key.get(), {.not_before = not_after - days(c.lifetime_days), .not_after = not_after});
    EXPECT_EQ(record.DueByDates(core::Time::Now()), c.due)
        << c.lifetime_days << " days, " << c.days_left << " left, order " << c.order_expire;
  }
  // No certificate at all is due at once, since there is nothing to wait for.
  Cert empty;
  EXPECT_EQ(empty.DueByDates(core::Time::Now()), Due::kNow);
}

}  // namespace
}  // namespace quillon::cert
