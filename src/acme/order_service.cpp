/*
 * Creates, fetches and finalizes ACME orders through the shared Core, which posts the JSON and
 * decodes the answer into the order. A new order goes out with its identifiers deduplicated and
 * typed, may be sent a second time without its "replaces" field, and is accepted only if the
 * server echoes the same identifiers. Finalizing also turns an order the server marked invalid
 * into an error.
 */
#include <fmt/chrono.h>

#include <algorithm>

#include "acme/core.h"
#include "acme/log.h"
#include "acme/services.h"
#include "core/format.h"
#include "crypto/encoding.h"
#include "net/ip_type.h"

namespace quillon::acme {
namespace {

// Rounds down to whole seconds: 12:00:00.9 is written as 12:00:00Z.
std::string Rfc3339(const core::Time& time) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(time.Sys()));
}

// Keeps the first of equal names and the caller's order. The comparison is exact, so "A.test" and
// "a.test" both stay.
std::vector<Identifier> CreateIdentifiers(const std::vector<std::string>& domains) {
  std::vector<Identifier> identifiers;
  for (const std::string& domain : domains) {
    const bool seen = std::any_of(identifiers.begin(), identifiers.end(),
                                  [&](const Identifier& id) { return id.value == domain; });
    if (seen) continue;
    const bool is_ip = net::CheckIPType(domain) != "Invalid IP";
    identifiers.push_back({is_ip ? "ip" : "dns", domain});
  }
  return identifiers;
}

// Sorts its own copy by type, then value, so the order of the request is left alone.
std::vector<Identifier> Sorted(std::vector<Identifier> identifiers) {
  std::sort(identifiers.begin(), identifiers.end(), [](const Identifier& a, const Identifier& b) {
    return a.type != b.type ? a.type < b.type : a.value < b.value;
  });
  return identifiers;
}

// "[{Type:dns Value:a.test} {Type:ip Value:192.0.2.7}]", the %+v form of a list.
std::string ListText(const std::vector<Identifier>& identifiers) {
  std::string out = "[";
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (i > 0) out += ' ';
    out += core::Sprintf("%+v", identifiers[i]);
  }
  return out + "]";
}

core::Error InvalidOrder(const Order& order) {
  if (order.error) return core::Errorf("invalid order: %w", ProblemError(*order.error));
  return core::Error("invalid order: the server gave no problem document");
}

constexpr char kProblemMalformed[] = "urn:ietf:params:acme:error:malformed";

// The authority will not take "replaces" for this order: the certificate was replaced already,
// or the value is malformed for it (the problem's detail names the field).
bool RefusedForReplaces(const core::Error& error) {
  // The dedicated error is enough by itself; a "malformed" problem counts only when its detail
  // mentions "replaces", since other fields can be malformed too.
  if (error.Has<AlreadyReplacedError>()) return true;
  const ProblemDetails* problem = error.Find<ProblemDetails>();
  return problem != nullptr && problem->type == kProblemMalformed &&
         problem->detail.find("replaces") != std::string::npos;
}

}  // namespace

core::Result<ExtendedOrder> OrderService::NewWithOptions(
    const std::vector<std::string>& domains, const std::optional<OrderOptions>& options) {
  Order request;
  request.identifiers = CreateIdentifiers(domains);
  if (options) {
    if (options->not_after) request.not_after = Rfc3339(*options->not_after);
    if (options->not_before) request.not_before = Rfc3339(*options->not_before);
    // Sent only when the directory offers renewal information; otherwise the field stays unset and
    // the retry below cannot apply.
    if (!core_.GetDirectory().renewal_info.empty()) request.replaces = options->replaces_cert_id;
    request.profile = options->profile;
  }

  ExtendedOrder result;
  net::HttpResponse received;
  auto response =
      core_.Post(core_.GetDirectory().new_order_url, core::Json(request), result.order, &received);
  // One retry at most, and only if "replaces" was sent and caused the refusal. Any other error
  // goes to the caller.
  if (!response && !request.replaces.empty() && RefusedForReplaces(response.error())) {
    LogWarn(core::Sprintf("acme: the order was refused for replaces %s, sending it without: %v",
                          request.replaces, response.error()));
    request.replaces.clear();
    // Cleared so that nothing from the refused response is left for the second attempt.
    received = {};
    response = core_.Post(core_.GetDirectory().new_order_url, core::Json(request), result.order,
                          &received);
  }
  if (!response) return core::Fail(response.error());

  // Both sides are sorted because the server may list them differently: b.test, a.test sent and
  // a.test, b.test answered are equal. A missing, added or changed identifier fails the order.
  const auto sent = Sorted(request.identifiers);
  const auto answered = Sorted(result.order.identifiers);
  if (sent != answered) {
    return core::Fail(core::Sprintf(
        "order identifiers have been modified by the ACME server (RFC8555 §7.4): %s != %s",
        ListText(sent), ListText(answered)));
  }
  // The order's own URL comes in this header, not in the body.
  result.location = response->headers.Get("Location");
  return result;
}

// Fills in the order but not result.location; the caller already holds that URL.
core::Result<ExtendedOrder> OrderService::Get(const std::string& order_url) {
  if (order_url.empty()) return core::Fail("order[get]: empty URL");
  ExtendedOrder result;
  if (auto response = core_.PostAsGet(order_url, result.order); !response) {
    return core::Fail(response.error());
  }
  return result;
}

core::Result<ExtendedOrder> OrderService::UpdateForCsr(const std::string& finalize_url,
                                                       std::string_view csr_der) {
  ExtendedOrder result;
  // The CSR travels as base64url text of its DER bytes.
  const CsrMessage message{crypto::Base64UrlEncode(csr_der)};
  if (auto response = core_.Post(finalize_url, core::Json(message), result.order); !response) {
    return core::Fail(response.error());
  }
  // A request can succeed and still return a failed order, so the status is checked as well. An
  // order with another status is returned as it is, finished or not.
  if (result.order.status == kStatusInvalid) return core::Fail(InvalidOrder(result.order));
  return result;
}

}  // namespace quillon::acme
