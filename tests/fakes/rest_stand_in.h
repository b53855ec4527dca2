// What the JSON REST stand-ins (GoDaddy, Constellix, G-Core, Rainyun, Spaceship) share: the
// loopback server, every call recorded with its headers and the status answered, one handler run
// at a time under the state lock, and the records they accept published into knot.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class RestStandIn {
 public:
  struct Call {
    std::string method;
    std::string target;  // path and query as received
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 0;  // what the stand-in answered

    std::string Header(std::string_view name) const;  // any case; "" when absent
    bool HasHeader(std::string_view name) const;
  };

  RestStandIn(const RestStandIn&) = delete;
  RestStandIn& operator=(const RestStandIn&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_<SERVICE>.
  std::string Url() const;
  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(std::string_view method) const;

 protected:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit RestStandIn(Knot* knot) : knot_(knot) {}
  ~RestStandIn() = default;

  // Serves every method with `handle`, which runs with mutex_ held.
  void Start(Handler handle);
  // Derived stand-ins stop the server in their destructor, before their state goes.
  void Stop();

  static void Reply(httplib::Response& res, int status, const nlohmann::json& body);
  // The segments of `path` after `base` ("/v1/domains/a/b" with "/v1/" -> {"domains","a","b"}),
  // percent-decoded; empty when the path is not under `base`.
  static std::vector<std::string> Segments(std::string_view path, std::string_view base);
  // The first value of a query parameter of the target ("" when absent).
  static std::string QueryValue(std::string_view target, std::string_view name);

  // One TXT (text as served) or CNAME record into or out of knot; no-op without knot.
  void Publish(std::string_view owner, std::string_view type, int ttl, std::string_view value);
  void Unpublish(std::string_view owner, std::string_view type, std::string_view value);

  mutable std::mutex mutex_;

 private:
  Knot* knot_;
  std::vector<Call> calls_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes
