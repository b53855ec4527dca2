/*
 * Decides whether a stored certificate is due by the renewal window its authority suggests.
 * RenewalWindowOpen derives an identifier from the leaf, reuses the stored window while its next
 * look lies ahead, and otherwise asks the authority, going through a directory cache that lives as
 * long as the process. A fresh answer becomes a row with one second drawn from the window; the row
 * is saved and that second compared with the current time. Failing to parse, identify or fetch
 * gives a warning and "not due".
 */
#include "issue/renewal.h"

#include <map>
#include <memory>
#include <optional>
#include <random>

#include "acme/client.h"
#include "acme/core.h"
#include "acme/renewal_info.h"
#include "core/format.h"
#include "crypto/certificate.h"
#include "storage/renewal_info.h"

namespace quillon::issue {
namespace {

// Rounds down to whole seconds, the unit in which the rows keep their times.
int64_t UnixSeconds(core::Time t) {
  return std::chrono::floor<std::chrono::seconds>(t.Sys()).time_since_epoch().count();
}

core::Time FromUnix(int64_t seconds) {
  return core::Time::Utc(core::SysNanos(std::chrono::seconds(seconds)));
}

// One run asks each directory once: a batch of a thousand orders of one authority shares it, its
// failure included. The client is the default ACME client with the check's time limit.
class DirectoryCache {
 public:
  core::Result<std::pair<acme::Doer, acme::Directory>> Get(const std::string& url,
                                                           const std::string& proxy) {
    // The proxy is part of the key because the cached Doer holds a client built with it; orders
    // that share a URL but not a proxy must not share the client.
    const auto key = std::pair{url, proxy};
    auto found = entries_.find(key);
    if (found == entries_.end()) found = entries_.emplace(key, Fetch(url, proxy)).first;
    if (!found->second) return core::Fail(found->second.error());
    return *found->second;
  }

 private:
  static core::Result<std::pair<acme::Doer, acme::Directory>> Fetch(const std::string& url,
                                                                    const std::string& proxy) {
    auto options = acme::DefaultHttpClientOptions();
    if (!options) return core::Fail(options.error());
    options->timeout = kRenewalInfoTimeout;
    // An empty proxy leaves whatever the default options carry.
    if (!proxy.empty()) options->proxy = proxy;
    acme::Doer doer(std::make_shared<const net::HttpClient>(std::move(*options)), "");
    auto directory = acme::GetDirectory(doer, url);
    if (!directory) return core::Fail(directory.error());
    return std::pair{std::move(doer), std::move(*directory)};
  }

  std::map<std::pair<std::string, std::string>,
           core::Result<std::pair<acme::Doer, acme::Directory>>>
      entries_;
};

DirectoryCache& Directories() {
  static DirectoryCache cache;
  return cache;
}

// Draws from start to end - 1, both included, so it needs end > start. The caller guarantees that
// by widening an empty window to one second.
int64_t ChooseInside(int64_t start, int64_t end) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(start, end - 1)(random);
}

std::string WindowText(const storage::RenewalWindowRow& row) {
  std::string text = core::Sprintf("%s 至 %s", FromUnix(row.window_start).String(),
                                   FromUnix(row.window_end).String());
  if (!row.explanation_url.empty()) text += ", 说明: " + row.explanation_url;
  return text;
}

}  // namespace

// A chain that does not parse and a leaf without identifier both give an empty string, with
// nothing logged.
std::string ReplacesCertId(std::string_view cert_pem) {
  auto leaf = crypto::ParseCertificate(cert_pem);
  if (!leaf) return {};
  return acme::CertificateId(*leaf).value_or("");
}

bool RenewalWindowOpen(const RenewalQuery& query, core::Time now, log::Logger& logger) {
  const auto unavailable = [&](const core::Error& error) {
    logger.WriteLine(core::Sprintf(
        "[WARN] acme: [%s] renewal information unavailable, the certificate's dates decide: %v",
        query.domains, error));
    return false;
  };
  auto leaf = crypto::ParseCertificate(query.cert_pem);
  if (!leaf) return unavailable(leaf.error());
  auto cert_id = acme::CertificateId(*leaf);
  if (!cert_id) return unavailable(cert_id.error());

  const int64_t at = UnixSeconds(now);
  // A store that cannot be read only costs a request.
  const std::optional<storage::RenewalWindowRow> stored =
      storage::LoadRenewalWindow(*cert_id).value_or(std::nullopt);
  storage::RenewalWindowRow row;
  // The comparison is strict: a next look equal to the current second already asks again.
  if (stored && stored->next_look > at) {
    row = *stored;
  } else {
    auto directory = Directories().Get(query.directory_url, query.proxy);
    if (!directory) return unavailable(directory.error());
    auto response = acme::GetRenewalInfo(directory->first, directory->second, *cert_id);
    if (!response) return unavailable(response.error());
    auto info = acme::ParseRenewalInfo(*response, now);
    if (!info) return unavailable(info.error());

    // Rounding down can make both ends equal, so the end is at least start + 1: a window from
    // 500.2 to 500.9 becomes 500 to 501, and the draw gives 500. The wait is rounded up so as not
    // to ask early: 1.5 s after second 1000 gives 1002.
    row = {
        .cert_id = *cert_id,
        .token = query.token,
        .window_start = UnixSeconds(info->window_start),
        .window_end = std::max(UnixSeconds(info->window_end), UnixSeconds(info->window_start) + 1),
        .next_look = at + std::chrono::ceil<std::chrono::seconds>(info->retry_after).count(),
        .explanation_url = info->explanation_url};
    const bool same_window =
        stored && stored->window_start == row.window_start && stored->window_end == row.window_end;
    // Keeping the earlier draw for an unchanged window holds the due moment still; a new draw at
    // each look would keep moving it.
    row.chosen = same_window ? stored->chosen : ChooseInside(row.window_start, row.window_end);
    // Not kept: the next run asks again, and this one decides with the answer it has. The rows
    // of certificates the order no longer holds go.
    (void)storage::SaveRenewalWindow(row);
    (void)storage::DropRenewalWindows(query.token, row.cert_id);
    if (!row.explanation_url.empty()) logger.Info("证书续签窗口: " + WindowText(row));
  }
  // The chosen second itself counts as due. A window that has ended is due too, since the draw
  // lies before its end: for 100 to 200 it is at most 199.
  if (row.chosen > at) return false;
  logger.Info("证书已到续签时间, 续签窗口: " + WindowText(row));
  return true;
}

}  // namespace quillon::issue
