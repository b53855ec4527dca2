#include "fakes/volcengine_front.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Refusal = VolcengineServer::Refusal;

// Guessed: the notes settle the envelope and the algorithm, not the gateway's error table; codes
// and texts follow the vendor's common error names, statuses are the usual ones.
const Refusal kMissingToken{401, "MissingAuthenticationToken",
                            "The request must contain a valid Authorization header."};
const Refusal kBadAuthorization{401, "InvalidAuthorization",
                                "The Authorization header is malformed or signs too little."};
const Refusal kBadCredential{401, "InvalidCredential",
                             "The credential scope of the request is invalid."};
const Refusal kUnknownKey{401, "InvalidAccessKey",
                          "The request was made with an invalid AccessKey."};
const Refusal kStale{401, "InvalidTimestamp", "The request has expired or is not yet valid."};
const Refusal kBadSignature{
    403, "SignatureDoesNotMatch",
    "The request signature we calculated does not match the signature you provided. Check your "
    "Secret Access Key and signing method. Consult the service documentation for details."};

std::string RequestId() {
  static std::atomic<int> counter{0};
  return "20260301120000" + std::to_string(1000000000 + counter++);
}

// "HMAC-SHA256 Credential=<ak>/<date>/<region>/<service>/request, SignedHeaders=<a;b>,
// Signature=<hex>" as a map; empty when the algorithm is another.
std::map<std::string, std::string> AuthorizationParts(const std::string& header) {
  std::map<std::string, std::string> parts;
  const std::string algorithm = "HMAC-SHA256 ";
  if (!header.starts_with(algorithm)) return parts;
  for (std::string item : Split(std::string_view(header).substr(algorithm.size()), ',')) {
    item.erase(0, item.find_first_not_of(' '));
    const auto eq = item.find('=');
    if (eq != std::string::npos) parts[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return parts;
}

std::optional<Refusal> CheckSignature(const httplib::Request& req,
                                      const VolcengineServer::Options& o, std::string& region) {
  if (!req.has_header("Authorization")) return kMissingToken;
  auto parts = AuthorizationParts(req.get_header_value("Authorization"));
  const std::vector<std::string> scope = Split(parts["Credential"], '/');
  if (scope.size() != 5 || parts["SignedHeaders"].empty() || parts["Signature"].empty()) {
    return kBadAuthorization;
  }
  if (scope[0] != o.access_key_id) return kUnknownKey;
  region = scope[2];
  const std::string x_date = req.get_header_value("X-Date");
  const int64_t date = ParseUtc(x_date, "%Y%m%dT%H%M%SZ");
  if (date < 0 || std::llabs(date - NowSeconds()) > 15 * 60) return kStale;
  if (scope[1] != x_date.substr(0, 8) || scope[3] != o.service || scope[4] != "request") {
    return kBadCredential;
  }
  const std::vector<std::string> names = Split(parts["SignedHeaders"], ';');
  const auto is_signed = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (!is_signed("host") || !is_signed("x-date")) return kBadAuthorization;

  std::string header_lines;
  for (const std::string& name : names) {
    header_lines +=
        core::AsciiLower(name) + ":" + Trimmed(req.get_header_value(name.c_str())) + "\n";
  }
  // The body's digest as received, whatever X-Content-Sha256 claims.
  const std::string canonical = req.method + "\n" + std::string(PathOf(req.target)) + "\n" +
                                CanonicalQueryOf(req.target) + "\n" + header_lines + "\n" +
                                parts["SignedHeaders"] + "\n" + Sha256Hex(req.body);
  const std::string string_to_sign = "HMAC-SHA256\n" + x_date + "\n" + scope[1] + "/" + scope[2] +
                                     "/" + scope[3] + "/request\n" + Sha256Hex(canonical);
  // The key chain over raw digests: HMAC(secret, date), then region, service and "request".
  std::string key = o.secret_access_key;
  for (const std::string& step : {scope[1], scope[2], scope[3], std::string("request")}) {
    key = HmacSha256Bytes(key, step);
  }
  if (parts["Signature"] != HmacSha256Hex(key, string_to_sign)) return kBadSignature;
  return std::nullopt;
}

}  // namespace

VolcengineServer::VolcengineServer(Options options) : options_(std::move(options)) {}

VolcengineServer::~VolcengineServer() { server_.Stop(); }

void VolcengineServer::On(const std::string& action, Action handler) {
  actions_[action] = std::move(handler);
}

void VolcengineServer::Start() {
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> query;
    for (auto& [name, value] : ParsePairs(QueryOf(req.target), false)) query[name] = value;
    Call& call = calls_.emplace_back(Call{req.method, query["Action"], "", nullptr, ""});
    Json metadata = {{"RequestId", RequestId()},
                     {"Action", query["Action"]},
                     {"Version", query["Version"]},
                     {"Service", options_.service},
                     {"Region", call.region}};
    const auto refuse = [&](const Refusal& refusal) {
      call.error_code = refusal.code;
      metadata["Error"] = {{"Code", refusal.code}, {"Message", refusal.message}};
      res.status = refusal.status;
      res.set_content(Json{{"ResponseMetadata", metadata}}.dump(), "application/json");
    };
    const auto it = actions_.find(query["Action"]);
    if (it == actions_.end() || query["Version"] != options_.version) {
      return refuse(
          {404, "InvalidActionOrVersion",
           "Could not find operation " + query["Action"] + " for version " + query["Version"]});
    }
    if (auto refusal = CheckSignature(req, options_, call.region)) return refuse(*refusal);
    metadata["Region"] = call.region;
    if (!req.body.empty()) {
      call.body = Json::parse(req.body, nullptr, false);
      if (call.body.is_discarded() || !call.body.is_object()) {
        call.body = nullptr;
        return refuse({400, "InvalidParameter", "The request body is not a JSON object."});
      }
    }
    const Answer answer = it->second(call.body.is_null() ? Json::object() : call.body);
    if (const auto* refusal = std::get_if<Refusal>(&answer)) return refuse(*refusal);
    Json envelope = {{"ResponseMetadata", metadata}};
    if (!std::get<Json>(answer).is_null()) envelope["Result"] = std::get<Json>(answer);
    res.status = 200;
    res.set_content(envelope.dump(), "application/json");
  };
  server_.server().Get(".*", handle);
  server_.server().Post(".*", handle);
  server_.Start();
}

std::string VolcengineServer::Host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

std::vector<VolcengineServer::Call> VolcengineServer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace quillon::fakes
