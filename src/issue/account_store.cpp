/*
 * Keeps ACME accounts in a local SQLite table, one for each pair of e-mail and CA directory URL,
 * and rebuilds users from them. A caller opens the database, fetches the row, turns it into a user
 * and saves that user again after registration. Loading is forgiving: a row that cannot be used
 * leads to a new key, not an error.
 */
#include "issue/account_store.h"

#include "core/json.h"
#include "core/time.h"
#include "crypto/key_gen.h"
#include "crypto/pem.h"
#include "storage/paths.h"

namespace quillon::issue {
namespace {

// An absent column reads as empty text, so callers treat it like a value that was never filled in.
std::string TextColumn(const storage::Row& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? "" : storage::ValueText(it->second);
}

core::Result<MyUser> NewUser(const std::string& email) {
  auto key = crypto::GeneratePrivateKey("P256");
  if (!key) return core::Fail(key.error());
  return MyUser(email, std::move(*key));
}

void Debug(log::Logger* logger, std::string_view text) {
  if (logger != nullptr) logger->Debug(text);
}

}  // namespace

core::Result<storage::Sqlite> GetSqlite() {
  auto db = storage::Sqlite::NewSqlite(storage::kDatabaseFile);
  if (!db) return core::Fail(db.error());
  // The queries below name no table themselves, so a handle passed to them must have this set.
  db->table_name = "accounts";
  return db;
}

core::Result<storage::Row> GetAccount(storage::Sqlite& db, const std::string& email,
                                      const std::string& ca_dir_url) {
  auto rows = db.Where("email=? and ca_dir_url=?", {email, ca_dir_url}).Select();
  if (!rows) return core::Fail(rows.error());
  if (rows->empty()) return core::Fail("user not found");
  return std::move(rows->front());
}

// Fails only when a new key cannot be generated. A user built by NewUser carries no registration,
// which tells it apart from one restored in full.
core::Result<MyUser> GetAcmeUser(const std::string& email, log::Logger* logger,
                                 const std::optional<storage::Row>& row) {
  if (!row) return NewUser(email);
  // Checked before the key: SaveUserToDB stores empty text for a user without a registration, and
  // the key of such a row is not reused.
  const std::string reg = TextColumn(*row, "reg");
  if (reg.empty()) {
    Debug(logger, "acme账号未注册，注册新账号");
    return NewUser(email);
  }
  const std::string key_pem = TextColumn(*row, "private_key");
  if (key_pem.empty()) {
    Debug(logger, "acme账号私钥不存在，注册新账号");
    return NewUser(email);
  }
  auto key = crypto::ParsePrivateKey(key_pem);
  if (!key) {
    if (logger != nullptr) logger->Debug("acme账号私钥解析失败", key.error());
    return NewUser(email);
  }
  auto decoded = core::ParseJson(reg);
  if (!decoded) return NewUser(email);
  acme::RegistrationResource registration;
  // ParseJson reports bad syntax through its result, but get throws when valid JSON does not fit
  // the type, so both paths need handling.
  try {
    registration = decoded->get<acme::RegistrationResource>();
  } catch (const std::exception&) {
    return NewUser(email);
  }
  Debug(logger, "acme账号私钥和注册信息解析成功");
  return MyUser(email, std::move(*key), std::move(registration));
}

// Updates the row of this e-mail and CA, or inserts one if there is none; the same e-mail at two
// CAs therefore has two rows and two keys.
core::Status SaveUserToDB(storage::Sqlite& db, const MyUser& user, const std::string& ca_dir_url) {
  auto der = crypto::Pkcs8Der(*user.GetPrivateKey());
  if (!der) return core::Fail(der.error());
  // The label says EC for every key type; readers decide by content, not by label.
  const std::string key_pem = crypto::EncodePem("EC PRIVATE KEY", *der);
  std::string reg;
  if (const auto registration = user.GetRegistration()) reg = core::ToJson(*registration);
  const std::string now = core::NowLocalText();

  auto rows = db.Where("email=? and ca_dir_url=?", {user.GetEmail(), ca_dir_url}).Select();
  if (!rows) return core::Fail(rows.error());
  if (!rows->empty()) {
    const auto id = rows->front().find("id");
    // Goes by the ID of the first match, so further rows with the same pair stay as they are. The
    // creation time is left out and keeps its old value.
    auto updated =
        db.Where("id = ?", {id != rows->front().end() ? id->second : storage::SqlValue{}})
            .Update({{"private_key", key_pem}, {"reg", reg}, {"update_time", now}});
    if (!updated) return core::Fail(updated.error());
    return {};
  }
  auto inserted = db.Insert({{"email", user.GetEmail()},
                             {"private_key", key_pem},
                             {"reg", reg},
                             {"create_time", now},
                             {"update_time", now},
                             {"ca_dir_url", ca_dir_url}});
  if (!inserted) return core::Fail(inserted.error());
  return {};
}

}  // namespace quillon::issue
