/*
 * Serves one fixed kind of bad answer, chosen at construction, to whatever request arrives.
 * Silence uses a SilentServer alone; the other modes use a RawHttpServer whose handler switches on
 * mode_, and the redirect mode adds a second server that counts what reaches it.
 */
#include "fakes/hostile.h"

namespace quillon::fakes {
namespace {

// Rebuilds the request from its parsed parts, so the line always ends in HTTP/1.1 whatever the
// client sent.
std::string EchoOf(const RawRequest& request) {
  std::string echo = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) echo += name + ": " + value + "\r\n";
  return echo + "\r\n" + request.body;
}

}  // namespace

std::string_view HostileModeName(HostileMode mode) {
  switch (mode) {
    case HostileMode::kEmptyObject:
      return "empty object";
    case HostileMode::kHtml:
      return "html";
    case HostileMode::kEchoWith500:
      return "echo with 500";
    case HostileMode::kRedirect:
      return "redirect to another port";
    case HostileMode::kHuge:
      return "64 MiB";
    case HostileMode::kSilence:
      return "silence";
  }
  return "?";
}

HostileServer::HostileServer(HostileMode mode) : mode_(mode) {
  if (mode == HostileMode::kSilence) {
    silent_ = std::make_unique<SilentServer>();
    return;
  }
  if (mode == HostileMode::kRedirect) {
    // Built before server_, whose handler dereferences it. The lambda holds its own shared_ptr to
    // the counter, so it does not depend on `this`.
    redirect_target_ = std::make_unique<RawHttpServer>(
        [arrivals = redirect_arrivals_](const RawRequest&) -> RawResponse {
          ++*arrivals;
          return {200, R"({"status":true,"code":0,"success":true})"};
        });
  }
  server_ = std::make_unique<RawHttpServer>([this](const RawRequest& request) -> RawResponse {
    switch (mode_) {
      case HostileMode::kEmptyObject:
        return {200, "{}"};
      case HostileMode::kHtml:
        return {200, "<!DOCTYPE html><html><body><h1>Welcome</h1></body></html>", "text/html"};
      case HostileMode::kEchoWith500:
        return {500, EchoOf(request), "text/plain"};
      case HostileMode::kRedirect:
        // A 307 tells the client to repeat the same method and body.
        return {307, "", "text/plain", {{"Location", redirect_target_->Url(request.target)}}};
      case HostileMode::kHuge:
        return {200, std::string(kHostileHugeBytes, 'x'), "application/json"};
      case HostileMode::kSilence:
        break;
    }
    return {500, ""};
  });
}

HostileServer::~HostileServer() = default;

// Exactly one of silent_ and server_ is set.
std::string HostileServer::Url(std::string_view path) const {
  return silent_ ? silent_->Url(path) : server_->Url(path);
}

}  // namespace quillon::fakes
