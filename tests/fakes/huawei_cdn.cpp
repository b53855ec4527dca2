/*
 * Runs two HTTP servers, one for the CDN call and one for the IAM call, over one shared State.
 * Each request passes the signature check, is matched to a route, and yields an Answer that is
 * either a JSON body or a refusal. Two lambdas turn that into the response and log the request in
 * calls. Accepted certificate updates are stored in updates, and tests read both lists back as
 * copies under the same mutex.
 */
#include "fakes/huawei_cdn.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "fakes/huawei_gateway.h"
#include "fakes/stand_in_kit.h"

// What the vendor's documents leave open and this stand-in guesses:
// - CDN's own refusals nest the record, {"error":{"error_code":"CDN.xxxx","error_msg":...}}, as
//   the API reference's examples show; the codes and texts below are not from a published table.
// - A missing or wrong X-Domain-Id is refused by the gateway like a bad signature (APIGW.0301).
// - IAM's answer carries the fields of the API reference; only "id" matters to callers.
// - The certificate's names (SAN) are not compared with the domain: the test certificates are
//   placeholders.

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Answer = std::variant<Json, HuaweiRefusal>;

// These codes lack the "APIGW." prefix, and that is what makes the constructor's refuse lambda
// wrap them in an "error" object.
HuaweiRefusal CdnRefusal(const std::string& code, const std::string& message) {
  return {400, code, message};
}

// Twenty fixed characters plus a twelve-digit number give 32 in total. The counter is atomic and
// shared by all instances in the process.
std::string RequestId() {
  static std::atomic<int> counter{0};
  return "9d1e7c5b3a2f4e6d8c0b" + std::to_string(100000000000 + counter++);
}

// Missing and non-string fields both become "", so the length and emptiness checks in UpdateHttps
// catch them too.
std::string Text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Whether the Authorization header's SignedHeaders list names `name` (already verified).
bool SignsHeader(const httplib::Request& req, const std::string& name) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string field = "SignedHeaders=";
  const auto at = auth.find(field);
  if (at == std::string::npos) return false;
  const auto from = at + field.size();
  // For "SignedHeaders=host;x-domain-id, Signature=..." this splits "host;x-domain-id". Without a
  // comma, find gives npos and substr stops at the end of the header. The comparison is
  // case-sensitive, so `name` must be in lower case.
  const auto names = Split(std::string_view(auth).substr(from, auth.find(',', from) - from), ';');
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The methods here take no lock; the caller must already hold mutex, as the request handler does.
struct HuaweiCdnServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<std::string> domains;
  std::vector<Update> updates;
  std::vector<Call> calls;

  // With list_domains off, the call still succeeds with 200, but with an empty array.
  Answer ListAuthDomains(const std::string& base_url) const {
    Json domains = Json::array();
    if (options.list_domains) {
      domains.push_back({{"id", options.domain_id},
                         {"name", "quillon-test-account"},
                         {"enabled", true},
                         {"description", ""},
                         {"links", {{"self", base_url + "/v3/domains/" + options.domain_id}}}});
    }
    return Json{{"domains", domains}, {"links", {{"self", base_url + "/v3/auth/domains"}}}};
  }

  // Checks run in a fixed order and the first failure decides the answer. An update is stored only
  // after all of them pass.
  Answer UpdateHttps(const httplib::Request& req) {
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      return CdnRefusal("CDN.0001", "The content type must be application/json.");
    }
    const Json body = Json::parse(req.body, nullptr, false);
    // A body that is not an object, including one that failed to parse, is mapped to end(), so the
    // next test covers it along with a missing key.
    const auto https = body.is_object() ? body.find("https") : body.end();
    if (https == body.end() || !https->is_object()) {
      return CdnRefusal("CDN.0001", "The request body must carry an https object.");
    }
    // The -1 stands for a switch that is missing or not an integer; the 0-or-1 test below then
    // refuses it.
    Update update{Text(*https, "domain_name"), -1, Text(*https, "cert_name"),
                  Text(*https, "certificate"), Text(*https, "private_key")};
    const auto sw = https->find("https_switch");
    if (sw != https->end() && sw->is_number_integer()) update.https_switch = sw->get<int>();
    if (update.https_switch != 0 && update.https_switch != 1) {
      return CdnRefusal("CDN.0001", "https_switch must be 0 or 1.");
    }
    const std::vector<std::string> names = Split(update.domain_name, ',');
    if (names.empty() || names.size() > 50) {
      return CdnRefusal("CDN.0001", "domain_name must name 1 to 50 domains.");
    }
    // One unknown name refuses the entire list: with only a.example.com added,
    // "a.example.com,b.example.com" stores nothing.
    for (const std::string& name : names) {
      if (std::find(domains.begin(), domains.end(), name) == domains.end()) {
        return CdnRefusal("CDN.0170", "The domain " + name + " does not exist.");
      }
    }
    // Switching HTTPS off needs no certificate fields, so they are checked only for 1.
    if (update.https_switch == 1) {
      if (update.cert_name.size() < 3 || update.cert_name.size() > 64) {
        return CdnRefusal("CDN.0001", "cert_name must have 3 to 64 characters.");
      }
      if (update.certificate.empty() || update.private_key.empty()) {
        return CdnRefusal("CDN.0001", "certificate and private_key are required with HTTPS on.");
      }
    }
    updates.push_back(update);
    return Json{{"https",
                 {{"domain_name", update.domain_name},
                  {"https_switch", update.https_switch},
                  {"access_origin_way", 2},
                  {"force_redirect_https", 0},
                  {"http2", 0},
                  {"cert_name", update.cert_name},
                  {"certificate", update.certificate},
                  {"certificate_type", 0}}}};
  }
};

HuaweiCdnServer::HuaweiCdnServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  // Returns a handler bound to the service name, so both servers share one body and the routes can
  // tell them apart.
  const auto serve = [this](const std::string& service) {
    return [this, service](const httplib::Request& req, httplib::Response& res) {
      State& s = *state_;
      // Held for the whole request, so requests to the two servers are handled one at a time and
      // calls has a single order.
      std::lock_guard lock(s.mutex);
      // Status and error code start blank and are filled in by the lambdas below, which capture
      // this object by reference.
      Call call{
          service, req.method, std::string(PathOf(req.target)), req.get_header_value("X-Domain-Id"),
          0,       ""};
      const auto reply = [&](int status, const Json& body) {
        res.status = status;
        res.set_header("X-Request-Id", RequestId());
        res.set_content(body.dump(), "application/json");
        call.status = status;
        s.calls.push_back(call);
      };
      // The error code must be set before reply, because reply copies call into the log.
      const auto refuse = [&](const HuaweiRefusal& refusal) {
        call.error_code = refusal.code;
        const bool gateway = refusal.code.starts_with("APIGW.");
        const Json record = {{"error_code", refusal.code}, {"error_msg", refusal.message}};
        reply(refusal.status, gateway ? Json{{"error_code", refusal.code},
                                             {"error_msg", refusal.message},
                                             {"request_id", RequestId()}}
                                      : Json{{"error", record}});
      };
      // The signature comes before routing, so a badly signed request to an unknown path gets the
      // signature refusal, not the 404.
      if (auto refusal = CheckHuaweiSignature(req, s.options.access_key, s.options.secret_key)) {
        return refuse(*refusal);
      }
      // This is the answer unless a route below replaces it.
      Answer answer = HuaweiRefusal{404, "APIGW.0101",
                                    "The API does not exist or has not been "
                                    "published."};
      if (service == "iam" && req.method == "GET" && call.path == "/v3/auth/domains") {
        answer = s.ListAuthDomains(iam_.Url(""));
      } else if (service == "cdn" && req.method == "PUT" &&
                 call.path == "/v1.0/cdn/domains/config-https-info") {
        // The right id is not enough: X-Domain-Id must also be among the signed headers, or the
        // gateway refusal is returned before the body is looked at.
        const bool domain_signed = SignsHeader(req, "x-domain-id");
        answer = call.domain_id != s.options.domain_id || !domain_signed
                     ? Answer(HuaweiGatewayRefusal("domain id not matched"))
                     : s.UpdateHttps(req);
      }
      if (const auto* refusal = std::get_if<HuaweiRefusal>(&answer)) return refuse(*refusal);
      reply(200, std::get<Json>(answer));
    };
  };
  cdn_.server().Put(".*", serve("cdn"));
  // No GET route exists for the CDN service; this registration makes such requests reach the
  // handler, which logs them and refuses them with APIGW.0101.
  cdn_.server().Get(".*", serve("cdn"));
  iam_.server().Get(".*", serve("iam"));
  cdn_.Start();
  iam_.Start();
}

// The handlers use state_ through `this`, so both servers are stopped while it still exists.
HuaweiCdnServer::~HuaweiCdnServer() {
  cdn_.Stop();
  iam_.Stop();
}

std::string HuaweiCdnServer::CdnUrl() const { return cdn_.Url(""); }
std::string HuaweiCdnServer::IamUrl() const { return iam_.Url(""); }

void HuaweiCdnServer::AddDomain(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->domains.push_back(name);
}

std::vector<HuaweiCdnServer::Update> HuaweiCdnServer::Updates() const {
  std::lock_guard lock(state_->mutex);
  return state_->updates;
}

std::vector<HuaweiCdnServer::Call> HuaweiCdnServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace quillon::fakes
