// Certificate records: one row of table cert per certificate order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "storage/sqlite.h"

namespace quillon::cert {

inline constexpr char kNotFound[] = "未找到证书";
inline constexpr char kOrderOk[] = "正常";

struct Cert {
  int64_t id = 0;
  std::string token;
  std::string domains;         // comma-separated, as the service gave them
  std::string acme_directory;  // ACME directory URL of the issuing authority
  std::string order_expire;    // "YYYY-MM-DD HH:MM:SS", China Standard Time
  std::string order_status;    // "正常" or the text of the last failed lookup
  std::string apply_provider_config;
  std::string apply_status;
  std::string deploy_provider_config;
  std::string deploy_status;
  std::string start_time;  // validity, "2026-03-01 12:00:00 +0000 UTC"
  std::string end_time;
  std::string key;   // PEM private key
  std::string cert;  // PEM certificate chain

  // More than `days` days of validity remain on the stored certificate.
  bool IsValid(int64_t days) const;
  // The stored certificate is valid at `now` with more left than its renewal margin
  // (RenewalMargin of its lifetime).
  bool IsValidBeyondMargin(core::Time now) const;

  enum class Due {
    kTimeLeft,         // valid beyond its renewal margin
    kLastsToOrderEnd,  // within the margin, but it already lasts to the end of the order
    kNow,              // missing, not valid at `now`, or within the margin before the order ends
  };
  // Whether a new certificate is due by the dates of the stored one and of the order.
  Due DueByDates(core::Time now) const;
  // The stored certificate already lasts to the end of the order.
  bool IsEnd() const;
};

// How much validity may be left when a certificate of `lifetime` (notAfter - notBefore) becomes
// due: the smaller of 30 days and a third of the lifetime, and half of it for a lifetime under 10
// days. For 90 days and more this is the 30 days of the 90-day certificates.
core::Duration RenewalMargin(core::Duration lifetime);

// A builder on data/data.db with table cert.
core::Result<storage::Sqlite> GetSqlite();

struct CertList {
  std::vector<storage::Row> rows;  // ascending end_time text: never-issued records first
  int64_t total = 0;
};
// `columns` limits the columns read (all when empty): listings need neither keys nor certificates.
core::Result<CertList> GetList(int64_t page, int64_t limit,
                               const std::vector<std::string>& columns = {});

// The rows of GetList (without the count), each handed to `visit` as it is read instead of all of
// them kept: for a listing of thousands of records.
core::Status VisitList(int64_t page, int64_t limit, const std::vector<std::string>& columns,
                       const std::function<void(storage::Row&)>& visit);

// By id when the whole text is a decimal integer, else by token.
core::Result<Cert> GetCert(std::string_view id_or_token);

// Adds or refreshes the record of an order from the certificate service.
core::Result<Cert> AddCert(std::string_view token);

// Insert-or-update by token; true when a row was inserted. Adds the time columns to `row`.
core::Result<bool> SaveCert(std::string_view token, storage::Row& row);

core::Status DelCert(std::string_view token);

// The API root of the certificate service: QUILLON_SERVICE_URL, else the setting service_url,
// else the built-in default.
std::string ServiceBaseUrl();

}  // namespace quillon::cert
