/*
 * Checks the JSON handed to issuing and deploying a certificate, as built from a stored record.
 * The issuance tests share a fixture that gives each test its own working directory, because
 * settings are read from data/settings.db relative to it, and that clears the two environment
 * variables which override those settings. The deployment tests need neither and build their
 * records directly.
 */
#include "app/orchestration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test_support.h"

namespace quillon::app {
namespace {

// Runs in a directory of its own, where data/settings.db may be created.
class IssuanceRequestTest : public ::testing::Test {
 protected:
  // The directory change has to come before creating "data", as that path is relative. The
  // variables are cleared so that values from the calling shell can't change the results.
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directories("data");
    unsetenv("QUILLON_NAME_SERVERS");
    unsetenv("QUILLON_VALIDATE_ONE_BY_ONE");
  }
  // The old directory is restored here because dir_ is destroyed only after TearDown, and must not
  // be the current directory by then.
  void TearDown() override {
    unsetenv("QUILLON_NAME_SERVERS");
    unsetenv("QUILLON_VALIDATE_ONE_BY_ONE");
    std::filesystem::current_path(old_cwd_);
  }
  void SetNameServerSetting(const std::string& value) { SetSetting("name_server", value); }
  // Runs the sqlite3 command-line tool, which must be installed. A failed ASSERT leaves just this
  // helper: the calling test is marked as failed but goes on.
  void SetSetting(const std::string& key, const std::string& value) {
    const std::string sql =
        "CREATE TABLE IF NOT EXISTS settings(key TEXT, value TEXT); INSERT INTO settings "
        "VALUES('" +
        key + "','" + value + "');";
    ASSERT_EQ(std::system(("sqlite3 data/settings.db \"" + sql + "\"").c_str()), 0);
  }

  testing::TempDir dir_;
  std::filesystem::path old_cwd_;
  // The domains mix ";" and "," on purpose, so the request test can see both end up as ",".
  cert::Cert record_ = [] {
    cert::Cert r;
    r.token = "0123456789abcdef0123";
    r.domains = "a.example.test;b.example.test,c.example.test";
    r.acme_directory = "https://127.0.0.1:14000/dir";
    r.apply_provider_config = R"({"a.example.test":{"provider":"local"}})";
    return r;
  }();
};

// The whole object is compared, so it also proves that name_server and validate_one_by_one are
// absent when nothing sets them.
TEST_F(IssuanceRequestTest, CarriesTheOrderAndTheFixedAccountMail) {
  EXPECT_EQ(IssuanceRequest(record_, "http://127.0.0.1:3128"),
            core::Json({{"domains", "a.example.test,b.example.test,c.example.test"},
                        {"email", "0123456789abcdef0123@quillon.local"},
                        {"providerConfig", record_.apply_provider_config},
                        {"ca", "https://127.0.0.1:14000/dir"},
                        {"proxy", "http://127.0.0.1:3128"}}));
}

TEST_F(IssuanceRequestTest, NameServersFromTheEnvironmentBeforeTheSetting) {
  SetNameServerSetting("127.0.0.2:53");
  EXPECT_EQ(IssuanceRequest(record_, "").at("name_server"), "127.0.0.2:53");
  setenv("QUILLON_NAME_SERVERS", "127.0.0.1:5353,[::1]:5353", 1);
  EXPECT_EQ(IssuanceRequest(record_, "").at("name_server"), "127.0.0.1:5353,[::1]:5353");
}

// The environment wins even when it switches the option off: "0" there beats "1" in the database.
// Off means that the key is left out, not that it is false.
TEST_F(IssuanceRequestTest, ValidationOneByOneOnlyWhenSetToOne) {
  EXPECT_FALSE(IssuanceRequest(record_, "").contains("validate_one_by_one"));
  SetSetting("validate_one_by_one", "1");
  EXPECT_EQ(IssuanceRequest(record_, "").at("validate_one_by_one"), true);
  setenv("QUILLON_VALIDATE_ONE_BY_ONE", "0", 1);
  EXPECT_FALSE(IssuanceRequest(record_, "").contains("validate_one_by_one"));
}

TEST(GetDeployProvidersTest, DecodesAListOfObjectsInOrder) {
  cert::Cert record;
  record.deploy_provider_config = R"([{"provider":"ssh","port":22},{"provider":"localhost"}])";
  auto targets = GetDeployProviders(record);
  ASSERT_TRUE(targets.has_value()) << targets.error().Message();
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[0].at("port"), 22);
  EXPECT_EQ((*targets)[1].at("provider"), "localhost");

  // Empty text, broken JSON, an object instead of a list, and lists holding a string or null are
  // all errors; none may pass as an empty list of targets.
  for (const char* text : {"", "[", "{}", R"(["ssh"])", "[null]"}) {
    record.deploy_provider_config = text;
    EXPECT_FALSE(GetDeployProviders(record).has_value()) << text;
  }
}

// The record's id replaces a provider_id already present in the entry, and is written as the
// string "7". "\r\n" becomes "\n", while a lone "\n" stays.
TEST(DeployTargetTest, AddsTheRecordIdAndTheCertificateWithoutCarriageReturns) {
  cert::Cert record;
  record.key = "K1\r\nK2\r\n";
  record.cert = "C1\r\nC2\n";
  const core::Json entry = {{"provider", "localhost"}, {"provider_id", "forged"}};
  EXPECT_EQ(DeployTarget(entry, 7, record),
            core::Json({{"provider", "localhost"},
                        {"provider_id", "7"},
                        {"certificate", {{"key", "K1\nK2\n"}, {"cert", "C1\nC2\n"}}}}));
}

}  // namespace
}  // namespace quillon::app
