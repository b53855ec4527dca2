#include "issue/account_store.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "crypto/key_gen.h"
#include "database_dir.h"
#include "test_support.h"

namespace quillon::issue {
namespace {

// A working directory with the database, as the program has it.
class AccountStoreTest : public ::testing::Test {
 protected:
  storage::Sqlite Db() { return std::move(GetSqlite().value()); }

  testing::DatabaseDir dir_;
};

TEST_F(AccountStoreTest, StoredAccountsReadBackWithTheirKeyAndRegistration) {
  auto rsa = crypto::GeneratePrivateKey("2048");
  ASSERT_TRUE(rsa.has_value());
  MyUser user("a@quillon.test", *rsa,
              acme::RegistrationResource{.body = {}, .uri = "https://ca.test/acct/1"});
  auto db = Db();
  ASSERT_TRUE(SaveUserToDB(db, user, "https://ca.test/dir").has_value());

  auto row = GetAccount(db, "a@quillon.test", "https://ca.test/dir");
  ASSERT_TRUE(row.has_value());
  const std::string pem = storage::ValueText(row->at("private_key"));
  EXPECT_EQ(pem.rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);  // PKCS #8 under that label
  EXPECT_EQ(storage::ValueText(row->at("reg")), R"({"body":{},"uri":"https://ca.test/acct/1"})");

  auto loaded = GetAcmeUser("a@quillon.test", nullptr, *row);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->GetRegistration().has_value());
  EXPECT_EQ(loaded->GetRegistration()->uri, "https://ca.test/acct/1");
  EXPECT_TRUE(loaded->GetPrivateKey()->IsRsa());

  // Saving again updates the pair's row; another directory URL is another account.
  ASSERT_TRUE(SaveUserToDB(db, *loaded, "https://ca.test/dir").has_value());
  ASSERT_TRUE(SaveUserToDB(db, user, "https://other.test/dir").has_value());
  EXPECT_EQ(db.Count().value(), 2);
  EXPECT_EQ(GetAccount(db, "b@quillon.test", "https://ca.test/dir").error().Message(),
            "user not found");
}

TEST_F(AccountStoreTest, UnusableRowsGiveANewUnregisteredAccount) {
  auto ec = crypto::GeneratePrivateKey("P256");
  const std::string key_pem = crypto::PemEncodePrivateKey(*ec).value();
  struct Case {
    std::string reg, key;
    bool registered;
  } cases[] = {
      {"", key_pem, false},
      {"{\"body\":{}}", "", false},
      {"{\"body\":{}}", "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n",
       false},
      {"not json", key_pem, false},
      {"{}", key_pem, true},  // a registration without account URL: the key signs as a jwk
  };
  for (const auto& c : cases) {
    const storage::Row row{{"reg", c.reg}, {"private_key", c.key}};
    auto user = GetAcmeUser("a@quillon.test", nullptr, row);
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->GetRegistration().has_value(), c.registered) << c.reg;
    if (c.registered) {
      EXPECT_EQ(user->GetRegistration()->uri, "");
    }
    EXPECT_TRUE(user->GetPrivateKey().has_value());
  }
  auto fresh = GetAcmeUser("a@quillon.test", nullptr, std::nullopt);
  EXPECT_TRUE(fresh->GetPrivateKey()->IsEc());
  EXPECT_FALSE(fresh->GetRegistration().has_value());
}

}  // namespace
}  // namespace quillon::issue
