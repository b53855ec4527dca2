/*
 * Runs a small HTTP server on its own thread and answers one GET route by renewal token. A fixed
 * answer set for the token wins over the order stored for it, and a token with neither gets 404.
 * The mutex guards both maps and the request log, which the server's threads share with the test.
 */
#include "fakes/cert_service.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace quillon::fakes {

// Keeps httplib out of the header. The type must be complete where the destructor is defined,
// because unique_ptr deletes it there.
struct CertService::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, ServiceOrder> orders;
  std::map<std::string, std::pair<int, std::string>> raw_answers;
  std::vector<Seen> seen;
};

CertService::CertService() : impl_(std::make_unique<Impl>()) {
  impl_->server.Get(
      "/api/ssl/DescribeRenewToken", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(impl_->mutex);
        const std::string token = req.get_param_value("renewToken");
        const std::string version = req.get_header_value("X-Quillon-Version");
        // Logged before any check, so requests without a version can be inspected too.
        impl_->seen.push_back({req.target, token, version});
        if (version.empty()) {
          res.status = 400;
          res.set_content(R"({"error":"missing client version"})", "application/json");
          return;
        }
        // Consulted before the orders, so it works for unknown tokens as well, but only after the
        // version check has passed.
        if (auto raw = impl_->raw_answers.find(token); raw != impl_->raw_answers.end()) {
          res.status = raw->second.first;
          res.set_content(raw->second.second, "application/json");
          return;
        }
        const auto order = impl_->orders.find(token);
        if (order == impl_->orders.end()) {
          res.status = 404;
          res.set_content(R"({"error":"not-found"})", "application/json");
          return;
        }
        // Success is shown by the empty error string; the status is left alone, which httplib
        // sends as 200.
        nlohmann::json body = {{"error", ""},
                               {"Data",
                                {{"domains", order->second.domains},
                                 {"acmeDirectory", order->second.acme_directory},
                                 {"expire", order->second.expire}}}};
        res.set_content(body.dump(), "application/json");
      });
  // The socket listens from here on; connections wait in its backlog until the loop runs.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  // The port is stored before the thread starts, so base_url() is valid as soon as the constructor
  // returns.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

CertService::~CertService() {
  // The loop uses the server inside impl_, so the thread is joined before that is freed.
  // Destroying a std::thread that is still joinable would end the process.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string CertService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/api/ssl";
}

void CertService::AddOrder(const std::string& token, ServiceOrder order) {
  std::lock_guard lock(impl_->mutex);
  impl_->orders[token] = std::move(order);
}

void CertService::SetRawAnswer(const std::string& token, int status, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->raw_answers[token] = {status, std::move(body)};
}

std::vector<CertService::Seen> CertService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace quillon::fakes
