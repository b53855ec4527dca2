/*
 * Accepts replacement certificates for ids that a test registered with AddCertificate, and keeps
 * the written text for Certificates to return. Handle checks the key and the path first, then lets
 * an answer set by the test override everything else, and otherwise validates and stores the pair.
 */
#include "fakes/rainyun_sslcenter.h"

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

Json Answer(int code, const std::string& message) { return {{"code", code}, {"message", message}}; }

bool NonEmptyText(const Json& body, const char* key) {
  return body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty();
}

}  // namespace

RainyunSslCenterServer::RainyunSslCenterServer(std::string api_key)
    : RestStandIn(nullptr), api_key_(std::move(api_key)) {
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Serving stops before the members that the handler reads are destroyed.
RainyunSslCenterServer::~RainyunSslCenterServer() { Stop(); }

void RainyunSslCenterServer::AddCertificate(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Registering an id again clears whatever was written to it.
  certificates_[id] = {};
}

void RainyunSslCenterServer::SetAnswer(const nlohmann::json& answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

std::map<std::string, RainyunSslCenterServer::Certificate> RainyunSslCenterServer::Certificates()
    const {
  std::lock_guard lock(mutex_);
  return certificates_;
}

void RainyunSslCenterServer::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("x-api-key") != api_key_) {
    return Reply(res, 401, Answer(401, "api key is invalid"));
  }
  const auto parts = Segments(PathOf(req.target), "/product/sslcenter/");
  if (parts.size() != 1 || req.method != "PUT") return Reply(res, 404, Answer(404, "not found"));
  // Comes before the lookup and the body check, so a preset answer also covers unknown ids and
  // nothing is stored. A wrong API key or path is still refused.
  if (answer_) return Reply(res, 200, *answer_);
  const auto stored = certificates_.find(parts[0]);
  // From here on refusals travel with HTTP status 200, and only the code in the body tells them
  // from success.
  if (stored == certificates_.end()) return Reply(res, 200, Answer(30004, "证书不存在"));
  const Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object() || !NonEmptyText(body, "cert") || !NonEmptyText(body, "key")) {
    return Reply(res, 200, Answer(30001, "cert and key are required"));
  }
  stored->second = {body["cert"].get<std::string>(), body["key"].get<std::string>()};
  return Reply(res, 200, Answer(200, "ok"));
}

}  // namespace quillon::fakes
