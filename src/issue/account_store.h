// ACME accounts kept per (e-mail, CA directory URL) in table accounts, so that later issuances
// against the same authority reuse the account key and URL instead of registering again.
#pragma once

#include <optional>
#include <string>

#include "acme/account_holder.h"
#include "core/result.h"
#include "log/logger.h"
#include "storage/sqlite.h"

namespace quillon::issue {

// The account holder the ACME client works for.
class MyUser : public acme::AccountHolder {
 public:
  MyUser(std::string email, crypto::PrivateKey key,
         std::optional<acme::RegistrationResource> registration = std::nullopt)
      : email_(std::move(email)), key_(std::move(key)), registration_(std::move(registration)) {}

  std::string GetEmail() const override { return email_; }
  std::optional<acme::RegistrationResource> GetRegistration() const override {
    return registration_;
  }
  std::optional<crypto::PrivateKey> GetPrivateKey() const override { return key_; }

  void SetRegistration(acme::RegistrationResource registration) {
    registration_ = std::move(registration);
  }

 private:
  std::string email_;
  crypto::PrivateKey key_;
  std::optional<acme::RegistrationResource> registration_;
};

// A builder on data/data.db with table accounts.
core::Result<storage::Sqlite> GetSqlite();

// The first row for the pair; "user not found" when there is none.
core::Result<storage::Row> GetAccount(storage::Sqlite& db, const std::string& email,
                                      const std::string& ca_dir_url);

// The holder to use: the stored key and registration when they read back, otherwise a new
// ECDSA P-256 key without registration. Never fails; problems go to the run log.
core::Result<MyUser> GetAcmeUser(const std::string& email, log::Logger* logger,
                                 const std::optional<storage::Row>& row);

// Stores the holder's key (PKCS #8 in an "EC PRIVATE KEY" block) and registration for the pair,
// updating the pair's row when there is one.
core::Status SaveUserToDB(storage::Sqlite& db, const MyUser& user, const std::string& ca_dir_url);

}  // namespace quillon::issue
