// A remote party that fails or lies, for every provider and target test: one loopback server that
// answers every request in the chosen way, whatever the path or method.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "fakes/raw_http.h"

namespace quillon::fakes {

enum class HostileMode {
  kEmptyObject,  // 200 with "{}"
  kHtml,         // 200 with an HTML page
  kEchoWith500,  // 500 with the whole request (head and body) echoed back
  kRedirect,     // 307 to another port of this machine (a second server that counts arrivals)
  kHuge,         // 200 with a 64 MiB body
  kSilence,      // accepts the connection and never answers
};

inline constexpr HostileMode kEveryHostileMode[] = {
    HostileMode::kEmptyObject, HostileMode::kHtml, HostileMode::kEchoWith500,
    HostileMode::kRedirect,    HostileMode::kHuge, HostileMode::kSilence,
};

std::string_view HostileModeName(HostileMode mode);

inline constexpr std::size_t kHostileHugeBytes = 64u << 20;

class HostileServer {
 public:
  explicit HostileServer(HostileMode mode);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path = "/") const;
  // "http://127.0.0.1:PORT" without a path (for QUILLON_ENDPOINT_* overrides).
  std::string Origin() const { return Url(""); }

  // Requests that reached the redirect's target: must stay 0, since nothing may follow a
  // redirect to another origin.
  int RedirectArrivals() const { return redirect_arrivals_->load(); }

 private:
  HostileMode mode_;
  std::shared_ptr<std::atomic<int>> redirect_arrivals_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<RawHttpServer> redirect_target_;
  std::unique_ptr<RawHttpServer> server_;
  std::unique_ptr<SilentServer> silent_;
};

}  // namespace quillon::fakes
