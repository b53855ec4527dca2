/*
 * Keeps certificate orders as rows of one SQLite table and judges from the stored dates when a
 * certificate is due for renewal. A row read by id or token becomes a Cert, whose date checks
 * parse the PEM text again on each call instead of trusting the stored time columns. Writes are
 * keyed by token and carry just the columns being changed. Adding an order asks the certificate
 * service first, saves the answer, then reads the full record back.
 */
#include "cert/cert.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "cert/service_client.h"
#include "core/console.h"
#include "core/redact.h"
#include "core/secret_values.h"
#include "core/time.h"
#include "crypto/certificate.h"
#include "storage/paths.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace quillon::cert {
namespace {

using core::Fail;
using core::Result;
using storage::Row;
using storage::SqlValue;

// Counted in bytes: a text of 15 is looked up locally, one of 16 is sent to the service as it
// stands.
constexpr std::size_t kShortestServiceToken = 16;

// The whole text must be a number that fits int64_t; "12a", an empty text or an overflowing number
// gives nullopt, and GetCert then treats the text as a token. from_chars accepts no leading plus,
// so one is removed, but not before a minus: "+5" is 5, while "+-5" is no id.
std::optional<int64_t> ParseId(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// The text columns of table cert and the fields they fill.
constexpr std::pair<const char*, std::string Cert::*> kTextColumns[] = {
    {"token", &Cert::token},
    {"domains", &Cert::domains},
    {"acme_directory", &Cert::acme_directory},
    {"order_expire", &Cert::order_expire},
    {"order_status", &Cert::order_status},
    {"apply_provider_config", &Cert::apply_provider_config},
    {"apply_status", &Cert::apply_status},
    {"deploy_provider_config", &Cert::deploy_provider_config},
    {"deploy_status", &Cert::deploy_status},
    {"start_time", &Cert::start_time},
    {"end_time", &Cert::end_time},
    {"key", &Cert::key},
    {"cert", &Cert::cert},
};

// Columns missing from the row leave their fields at the defaults, so a partial row still gives a
// usable Cert.
Cert FromRow(const Row& row) {
  Cert c;
  if (const auto it = row.find("id"); it != row.end()) {
    if (const auto* id = std::get_if<int64_t>(&it->second)) c.id = *id;
  }
  for (const auto& [column, field] : kTextColumns) {
    if (const auto it = row.find(column); it != row.end())
      c.*field = storage::ValueText(it->second);
  }
  // The stored private key is masked wherever a target or plugin echoes it.
  if (!c.key.empty()) core::RegisterSecret(c.key);
  return c;
}

// The validity of the stored certificate when it parses and the current time is inside it. Only
// the dates are read: a batch checks every stored certificate.
std::optional<crypto::Validity> CurrentValidity(const std::string& pem) {
  if (pem.empty()) return std::nullopt;
  auto validity = crypto::ParseValidity(pem);
  if (!validity || !crypto::CheckValidity(*validity)) return std::nullopt;
  return *validity;
}

// The listing's select: through the listing index, in end_time order without reading the rows'
// keys and certificates (a listing finds all its columns there; others look up only their own
// columns in the table).
storage::Sqlite& ListingSelect(storage::Sqlite& db, int64_t page, int64_t limit,
                               const std::vector<std::string>& columns) {
  std::vector<int64_t> limits;
  // Pages count from 1: page 3 with limit 20 gives offset 40 and count 20, and page 0 reads the
  // same rows as page 1. A negative page or limit leaves the list empty.
  if (page >= 0 && limit >= 0) limits = {page > 1 ? limit * (page - 1) : 0, limit};
  return db.Where("1=1 ", {})
      .Columns(columns)
      .IndexedBy(storage::kCertListingIndex)
      .Order("end_time", "esc")
      .Limit(limits);
}

}  // namespace

bool Cert::IsValid(int64_t days) const {
  const auto validity = CurrentValidity(cert);
  if (!validity) return false;
  const auto margin = std::chrono::hours(24) * days;
  return validity->not_after.Sys() - margin > core::Time::Now().Sys();
}

// A 90-day lifetime gives 30 days, a 47-day one 15 days and 16 hours, and a 6-day one 3 days.
core::Duration RenewalMargin(core::Duration lifetime) {
  using Days = std::chrono::duration<int64_t, std::ratio<86400>>;
  if (lifetime < Days(10)) return lifetime / 2;
  return std::min<core::Duration>(Days(30), lifetime / 3);
}

// Parses the dates directly because CurrentValidity compares with the clock, not with the caller's
// `now`. Exactly the margin left already counts as due: a 90-day certificate stops passing at 30
// days.
bool Cert::IsValidBeyondMargin(core::Time now) const {
  if (cert.empty()) return false;
  const auto validity = crypto::ParseValidity(cert);
  if (!validity || now < validity->not_before || now > validity->not_after) return false;
  const core::Duration lifetime = validity->not_after.Sys() - validity->not_before.Sys();
  return validity->not_after.Sys() - now.Sys() > RenewalMargin(lifetime);
}

Cert::Due Cert::DueByDates(core::Time now) const {
  if (IsValidBeyondMargin(now)) return Due::kTimeLeft;
  // IsEnd is false for a missing or expired certificate and for an unreadable order end, so all of
  // these fall through to kNow.
  return IsEnd() ? Due::kLastsToOrderEnd : Due::kNow;
}

bool Cert::IsEnd() const {
  const auto validity = CurrentValidity(cert);
  if (!validity) return false;
  // The stored order end names no zone. Read as Shanghai time, "2026-06-01 00:00:00" is 16:00 UTC
  // on 31 May, and a certificate ending at that instant or later covers the order.
  auto zone = core::LoadLocation("Asia/Shanghai");
  if (!zone) {
    core::PrintLine("Error loading location: " + zone.error().Message());
    return false;
  }
  auto expire = core::ParseDateTimeIn(order_expire, *zone);
  if (!expire) return false;
  return validity->not_after >= *expire;
}

Result<storage::Sqlite> GetSqlite() {
  auto db = storage::Sqlite::NewSqlite(storage::kDatabaseFile);
  if (!db) return Fail(db.error());
  db->table_name = "cert";
  return db;
}

Result<CertList> GetList(int64_t page, int64_t limit, const std::vector<std::string>& columns) {
  auto db = GetSqlite();
  if (!db) return Fail(db.error());
  CertList list;
  db->Where("1=1 ", {});
  // A failed count shows as total 0 and does not fail the listing; a failed select does.
  list.total = db->Count().value_or(0);
  auto rows = ListingSelect(*db, page, limit, columns).Select();
  if (!rows) return Fail(rows.error());
  list.rows = std::move(*rows);
  return list;
}

core::Status VisitList(int64_t page, int64_t limit, const std::vector<std::string>& columns,
                       const std::function<void(storage::Row&)>& visit) {
  auto db = GetSqlite();
  if (!db) return Fail(db.error());
  return ListingSelect(*db, page, limit, columns).Select(visit);
}

Result<Cert> GetCert(std::string_view id_or_token) {
  auto db = GetSqlite();
  if (!db) return Fail(db.error());
  // There is no second try: "42" is searched as an id and never as a token.
  if (const auto id = ParseId(id_or_token)) {
    db->Where("id=?", {*id});
  } else {
    db->Where("token=?", {std::string(id_or_token)});
  }
  auto rows = db->Select();
  if (!rows) return Fail(rows.error());
  if (rows->empty()) return Fail(kNotFound);
  return FromRow(rows->front());
}

Result<bool> SaveCert(std::string_view token, Row& row) {
  auto db = GetSqlite();
  if (!db) return Fail(db.error());
  // An update that changes no row finds that there is none to update: one statement instead of a
  // lookup and an update for the records that exist, which a batch saves to several times each.
  const std::string now = core::NowLocalText();
  row["update_time"] = now;
  auto updated = db->Where("token=?", {std::string(token)}).Update(row);
  if (!updated) return Fail(updated.error());
  if (*updated > 0) return false;
  // Token and creation time join the row after the update has matched nothing, so refreshing an
  // existing record leaves its create_time alone.
  row["token"] = std::string(token);
  row["create_time"] = now;
  auto inserted = db->Insert(row);
  if (!inserted) return Fail(inserted.error());
  return true;
}

core::Status DelCert(std::string_view token) {
  auto db = GetSqlite();
  if (!db) return Fail(db.error());
  auto deleted = db->Where("token=?", {std::string(token)}).Delete();
  // The number of deleted rows is not looked at, so a token without a record is not reported here.
  if (!deleted) return Fail(deleted.error());
  return {};
}

std::string ServiceBaseUrl() {
  std::string url = storage::EnvOrSetting("QUILLON_SERVICE_URL", "service_url");
  return url.empty() ? service::kDefaultBaseUrl : url;
}

Result<Cert> AddCert(std::string_view token) {
  std::string order_token(token);
  if (token.size() < kShortestServiceToken) {
    // A short text is an id or a stored token, never a token the service would know.
    auto found = GetCert(token);
    if (!found) return Fail(found.error());
    order_token = found->token;
  }

  auto order = service::Client(ServiceBaseUrl(), order_token).DescribeCert();
  if (!order) {
    const std::string text =
        order.error().Message() == "not-found" ? std::string(kNotFound) : order.error().Message();
    // SaveCert would insert a row for an unknown token, so the failure is recorded just for orders
    // already stored. URLs are redacted first, since the request URL carries the token in its
    // query. The save's own result is dropped so that the caller gets the lookup error.
    if (GetCert(order_token)) {
      Row row{{"order_status", core::RedactUrlsInText(text)}};
      (void)SaveCert(order_token, row);
    }
    if (text == kNotFound) return Fail(kNotFound);
    return Fail(order.error());
  }

  Row row{{"domains", order->domains},
          {"acme_directory", order->acme_directory},
          {"order_expire", order->order_expire},
          {"order_status", order->order_status}};
  if (auto saved = SaveCert(order_token, row); !saved) return Fail(saved.error());
  // Reading back supplies what the service's answer lacks, such as the id, the provider
  // configurations and the stored key.
  return GetCert(order_token);
}

}  // namespace quillon::cert
