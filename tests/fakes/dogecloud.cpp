/*
 * Serves certificate list, upload and bind calls from lists held in memory. Handle takes each
 * request through the method check, the signature, any prepared answer for the path, body decoding
 * and then the path itself. Failures inside a known call travel as HTTP 200 with the error code in
 * the JSON envelope; a wrong method or an unknown path also sets the HTTP status. Tests prepare
 * the account beforehand and read uploads and bindings back afterwards.
 */
#include "fakes/dogecloud.h"

#include <algorithm>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

Json Envelope(int code, const std::string& msg, const Json& data = nullptr) {
  return {{"code", code}, {"msg", msg}, {"data", data}};
}

// A missing key and a value that is not a string both give "", so the required-field check treats
// them alike.
std::string Text(const Json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string()
             ? body[key].get<std::string>()
             : "";
}

}  // namespace

DogeCloudServer::DogeCloudServer(Options options)
    : RestStandIn(nullptr), options_(std::move(options)) {
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Stops the server while the members that Handle uses still exist.
DogeCloudServer::~DogeCloudServer() { Stop(); }

void DogeCloudServer::AddDomain(const std::string& domain) {
  std::lock_guard lock(mutex_);
  domains_.push_back(domain);
}

int64_t DogeCloudServer::AddCertificate(const std::string& note) {
  std::lock_guard lock(mutex_);
  certificates_.push_back({next_id_++, note, "", ""});
  return certificates_.back().id;
}

void DogeCloudServer::SetAnswer(const std::string& path, const nlohmann::json& answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = answer;
}

std::vector<DogeCloudServer::Certificate> DogeCloudServer::Certificates() const {
  std::lock_guard lock(mutex_);
  return certificates_;
}

std::map<std::string, int64_t> DogeCloudServer::Bindings() const {
  std::lock_guard lock(mutex_);
  return bindings_;
}

void DogeCloudServer::Handle(const httplib::Request& req, httplib::Response& res) {
  // Signed over the target and the raw body as received, so a query string counts too, and a body
  // re-encoded after signing would not match.
  const std::string expected =
      "TOKEN " + options_.access_key + ":" +
      HexOf(HmacSha1Bytes(options_.secret_key, req.target + "\n" + req.body));
  if (req.method != "POST") return Reply(res, 405, Envelope(405, "Method Not Allowed"));
  if (req.get_header_value("Authorization") != expected) {
    return Reply(res, 200, Envelope(401, "签名验证失败"));
  }
  const std::string path(PathOf(req.target));
  // A prepared answer still needs a valid signature, but it skips body parsing and changes no
  // stored state.
  if (const auto it = answers_.find(path); it != answers_.end()) {
    return Reply(res, 200, it->second);
  }
  Json body;
  if (req.get_header_value("Content-Type") == "application/json") {
    // Parsing without exceptions turns bad JSON into a value that is not an object. Any other
    // content type leaves `body` null, so both end in the same 400 below.
    body = Json::parse(req.body, nullptr, false);
  } else if (req.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
    body = Json::object();
    for (const auto& [name, value] : ParsePairs(req.body, true)) body[name] = value;
  }
  if (!body.is_object()) return Reply(res, 200, Envelope(400, "请求体格式错误"));

  if (path == "/cdn/cert/list.json") {
    Json certs = Json::array();
    for (const Certificate& c : certificates_) {
      certs.push_back({{"id", c.id}, {"note", c.note}, {"domainCount", 0}, {"expire", 0}});
    }
    return Reply(res, 200, Envelope(200, "OK", {{"certs", certs}}));
  }
  if (path == "/cdn/cert/upload.json") {
    // The counter moves on only after the check, so a refused upload uses up no ID.
    const Certificate certificate{next_id_, Text(body, "note"), Text(body, "cert"),
                                  Text(body, "private")};
    if (certificate.note.empty() || certificate.cert.empty() || certificate.key.empty()) {
      return Reply(res, 200, Envelope(400, "note, cert and private are required"));
    }
    ++next_id_;
    certificates_.push_back(certificate);
    return Reply(res, 200, Envelope(200, "OK", {{"id", certificate.id}}));
  }
  if (path == "/cdn/cert/bind.json") {
    const std::string domain = Text(body, "domain");
    // The ID must be a JSON integer. The string "8001", which is also what a form body yields,
    // counts as 0, and no certificate has that ID because numbering starts at 8001.
    const bool numeric = body.contains("id") && body["id"].is_number_integer();
    const int64_t id = numeric ? body["id"].get<int64_t>() : 0;
    if (std::find(domains_.begin(), domains_.end(), domain) == domains_.end()) {
      return Reply(res, 200, Envelope(404, "域名不存在"));
    }
    if (std::none_of(certificates_.begin(), certificates_.end(),
                     [&](const Certificate& c) { return c.id == id; })) {
      return Reply(res, 200, Envelope(404, "证书不存在"));
    }
    // Binding a domain again replaces its earlier certificate.
    bindings_[domain] = id;
    return Reply(res, 200, Envelope(200, "OK"));
  }
  return Reply(res, 404, Envelope(404, "Not Found"));
}

}  // namespace quillon::fakes
