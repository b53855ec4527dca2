/*
 * Writes stored orders to standard output as JSON, either all of them or one in detail. Both paths
 * fill an OrderFacts, from a database row or from a loaded record, and OrderJson turns it into the
 * object, so the two outputs share their fields. The list is streamed: the query's callback writes
 * each object and the code around it supplies the brackets. The detail form adds the two
 * configurations, masked first.
 */
#include "app/json_listing.h"

#include <cstdio>

#include "app/listings.h"
#include "app/record_fields.h"
#include "core/console.h"
#include "storage/outcome_times.h"
#include "storage/schema.h"

namespace quillon::app {
namespace {

core::Json TimeOrNull(std::optional<int64_t> seconds) {
  return seconds ? core::Json(Rfc3339Utc(*seconds)) : core::Json(nullptr);
}

// A configuration as `show` prints it, as a JSON value.
core::Json MaskedConfig(const std::string& config) {
  // Empty is caught before masking because MaskConfig returns it unchanged, and it would then end
  // up as an empty string instead of null.
  if (config.empty()) return nullptr;
  const std::string masked = MaskConfig(config);
  // MaskConfig gives back either JSON or the bare mask. The mask does not parse, so it is kept as
  // a JSON string.
  auto decoded = core::ParseJson(masked);
  return decoded ? *std::move(decoded) : core::Json(masked);
}

void Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

core::Json OrderJson(const OrderFacts& facts, int64_t now) {
  // The end time decides whether there is a certificate. When it yields no value, not_before is
  // null too, whatever start_time holds, and so is days_left.
  const auto not_after = ValiditySeconds(facts.end_time);
  return {{"id", facts.id},
          {"token", facts.token},
          {"domains", DomainList(facts.domains)},
          {"order_expire", TimeOrNull(OrderExpireSeconds(facts.order_expire))},
          {"order_status", facts.order_status},
          {"apply_status", facts.apply_status},
          {"deploy_status", facts.deploy_status},
          {"not_before", TimeOrNull(not_after ? ValiditySeconds(facts.start_time) : std::nullopt)},
          {"not_after", TimeOrNull(not_after)},
          {"days_left", not_after ? core::Json(DaysLeft(*not_after, now)) : core::Json(nullptr)},
          {"has_apply_config", facts.has_apply_config},
          {"has_deploy_config", facts.has_deploy_config}};
}

void PrintListJson() {
  // Read once, so that days_left is counted from the same moment in every row.
  const int64_t now = storage::NowUnixSeconds();
  auto db = cert::GetSqlite();
  if (!db) {
    core::PrintRed("查询证书失败, " + db.error().Message());
    return;
  }
  // The listing index holds every shown column but the two configurations, of which only whether
  // they are empty is read from the rows. SQLite puts the rows in id order; each object is written
  // as it is made, none is kept.
  bool first = true;
  auto listed =
      db->Where("1=1 ", {})
          .Columns({"id", "token", "domains", "order_expire", "order_status", "apply_status",
                    "deploy_status", "start_time", "end_time",
                    "apply_provider_config<>'' AS has_apply_config",
                    "deploy_provider_config<>'' AS has_deploy_config"})
          .IndexedBy(storage::kCertListingIndex)
          .Order("id", "asc")
          .Select([&](storage::Row& row) {
            // OrderFacts holds its texts as views, so it is turned into JSON and written before
            // the callback returns.
            const OrderFacts facts{.id = RowInteger(row, "id"),
                                   .token = RowText(row, "token"),
                                   .domains = RowText(row, "domains"),
                                   .order_expire = RowText(row, "order_expire"),
                                   .order_status = RowText(row, "order_status"),
                                   .apply_status = RowText(row, "apply_status"),
                                   .deploy_status = RowText(row, "deploy_status"),
                                   .start_time = RowText(row, "start_time"),
                                   .end_time = RowText(row, "end_time"),
                                   .has_apply_config = RowInteger(row, "has_apply_config") != 0,
                                   .has_deploy_config = RowInteger(row, "has_deploy_config") != 0};
            // The opening bracket waits for the first row, so a query that fails before any row
            // writes no JSON at all. Two rows give "[{...},{...}" here, and the closing bracket
            // follows after the query.
            Write(first ? "[" : ",");
            first = false;
            Write(core::ToJson(OrderJson(facts, now)));
          });
  if (!listed) {
    // Rows already written stay: the red line after them tells a reader that the list is cut.
    if (!first) Write("\n");
    core::PrintRed("查询证书失败, " + listed.error().Message());
    return;
  }
  // Without rows the bracket was never opened, so both are written here and an empty table still
  // gives valid JSON.
  Write(first ? "[]\n" : "]\n");
}

void PrintDetailJson(const cert::Cert& r) {
  // The two flags come from the loaded texts here, while the list lets the database compare the
  // columns with the empty text.
  core::Json order = OrderJson({.id = r.id,
                                .token = r.token,
                                .domains = r.domains,
                                .order_expire = r.order_expire,
                                .order_status = r.order_status,
                                .apply_status = r.apply_status,
                                .deploy_status = r.deploy_status,
                                .start_time = r.start_time,
                                .end_time = r.end_time,
                                .has_apply_config = !r.apply_provider_config.empty(),
                                .has_deploy_config = !r.deploy_provider_config.empty()},
                               storage::NowUnixSeconds());
  order["apply_config"] = MaskedConfig(r.apply_provider_config);
  order["deploy_config"] = MaskedConfig(r.deploy_provider_config);
  Write(core::ToJson(order));
  Write("\n");
}

}  // namespace quillon::app
