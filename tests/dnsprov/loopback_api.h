// A loopback HTTP server for the client tests: records what arrives and answers with whatever
// the test sets.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillon::dnsprov {

class LoopbackApi {
 public:
  struct Seen {
    std::string method;
    std::string target;  // path and query as received
    std::string body;
    httplib::Headers headers;
  };

  LoopbackApi() {
    // Recorded in the handler, before the answer leaves: the client may look right after.
    const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.target, req.body, req.headers});
      res.status = status_;
      res.set_content(body_, content_type_);
      for (const auto& [name, value] : extra_headers_) res.set_header(name, value);
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    server_.Put(".*", answer);
    server_.Delete(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would leave it running forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackApi() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackApi(const LoopbackApi&) = delete;
  LoopbackApi& operator=(const LoopbackApi&) = delete;

  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void Answer(int status, std::string body, std::string content_type = "application/json",
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
    extra_headers_ = std::move(headers);
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string content_type_ = "application/json";
  std::vector<std::pair<std::string, std::string>> extra_headers_;
};

}  // namespace quillon::dnsprov
