/*
 * Answers a small certificate API over HTTP from memory, so that tests can log in, upload, list
 * and enable certificates and then read back what arrived. The handler set up by the constructor
 * takes the mutex, parses and records the request, refuses what is not JSON and passes the rest to
 * State::Serve, which picks the route. Test setters and getters take the same mutex, so they may
 * be called while requests are being served. Login hands out a session token that the other routes
 * demand.
 */
#include "fakes/lecdn.h"

#include <mutex>
#include <regex>
#include <set>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

namespace {

// The HTTP status and the code inside the body are separate arguments. Without data the body still
// carries the member, as "data": null.
RawResponse Answer(int status, int code, const std::string& message, const Json& data = nullptr) {
  return {status, Json{{"code", code}, {"message", message}, {"data", data}}.dump()};
}

RawResponse Ok(const Json& data) { return Answer(200, 200, "success", data); }

// Gives nullopt for a body that is no object, a missing key or a non-string value. Compared with a
// plain string, nullopt is unequal even to "", so a login without a username fails whatever the
// options hold.
std::optional<std::string> Text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
  return body[key].get<std::string>();
}

}  // namespace

struct LecdnServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Call> calls;
  std::set<std::string> sessions;
  std::map<int64_t, std::vector<std::pair<std::string, int64_t>>> sites;
  std::vector<Certificate> certificates;
  std::map<int64_t, int64_t> enabled;
  int list_failure = 0;
  // One counter feeds both session tokens and certificate ids. After a first login took
  // "lecdn-session-301", the next certificate gets 302.
  int64_t next_id = 301;

  // The bearer token must be a known session and the cookie header must be exactly that same
  // token's cookie; a second cookie in the header makes it fail. Sessions are not dropped, as the
  // "expire" told at login is not enforced here.
  bool Authorized(const RawRequest& req) const {
    const std::string bearer = req.Header("authorization");
    if (!bearer.starts_with("Bearer ")) return false;
    const std::string token = bearer.substr(7);
    return sessions.contains(token) && req.Header("cookie") == "LeCDN-Client=" + token;
  }

  // Expects the caller to hold the mutex and must not lock it again, since std::mutex is not
  // recursive. Login is matched before the session check because it creates the session; an
  // unknown path without a session therefore gets 401, not 404.
  RawResponse Serve(const RawRequest& req, const Json& body) {
    const std::string path(PathOf(req.target));
    if (req.method == "POST" && path == "/prod-api/login") {
      if (Text(body, "username") != options.username ||
          Text(body, "password") != options.password) {
        return Answer(400, 400, "用户名或密码错误");
      }
      const std::string token = "lecdn-session-" + std::to_string(next_id++);
      sessions.insert(token);
      return Ok({{"token", token}, {"expire", 86400}});
    }
    if (!Authorized(req)) return Answer(401, 401, "请先登录");

    if (path == "/prod-api/certificate" && req.method == "GET") {
      if (list_failure != 0) return {list_failure, "internal error", "text/plain"};
      // The query is compared as text, so the same parameters in another order are refused too.
      if (QueryOf(req.target) != "current_page=1&total=9999&page_size=9999") {
        return Answer(400, 400, "分页参数错误");
      }
      Json items = Json::array();
      for (const Certificate& c : certificates) {
        items.push_back({{"id", c.id}, {"name", c.name}, {"type", "upload"}});
      }
      return Ok({{"items", items}, {"total", items.size()}});
    }
    if (path == "/prod-api/certificate" && req.method == "POST") {
      // Missing fields are decoded as "". The check below refuses both a failed decode and an
      // empty result, so either way the upload ends in 400.
      const auto key = Base64Decode(Text(body, "ssl_key").value_or(""));
      const auto pem = Base64Decode(Text(body, "ssl_pem").value_or(""));
      const auto name = Text(body, "name");
      if (!key || key->empty() || !pem || pem->empty() || !name || name->empty() ||
          Text(body, "type") != "upload" || !body.contains("auto_renewal") ||
          !body["auto_renewal"].is_boolean()) {
        return Answer(400, 400, "证书参数错误");
      }
      certificates.push_back({next_id++, *name, *key, *pem});
      return Ok({{"id", certificates.back().id}});
    }

    // The second group tells the two site routes apart: it is unmatched for
    // ".../site/7/domain_name" and matched when "/certificate" follows. An unknown site gives 404
    // before the method is looked at.
    static const std::regex site_path(R"(/prod-api/site/(\d+)/domain_name(/certificate)?)");
    std::smatch match;
    if (!std::regex_match(path, match, site_path)) return Answer(404, 404, "not found");
    const auto site = sites.find(std::stoll(match[1]));
    if (site == sites.end()) return Answer(404, 404, "站点不存在");
    if (!match[2].matched && req.method == "GET") {
      Json data = Json::array();
      for (const auto& [name, id] : site->second) {
        data.push_back({{"id", id}, {"domain_name", name}, {"site_id", site->first}});
      }
      return Ok(data);
    }
    if (match[2].matched && req.method == "PUT") {
      // Falls back to -1 for a missing or non-integer member. Certificate ids count up from 301,
      // so -1 matches none of them.
      const auto number = [&](const char* key) {
        return body.is_object() && body.contains(key) && body[key].is_number_integer()
                   ? body[key].get<int64_t>()
                   : int64_t{-1};
      };
      const int64_t domain_id = number("domain_name_id"), cert_id = number("certificate_id");
      const bool in_site = std::any_of(site->second.begin(), site->second.end(),
                                       [&](const auto& d) { return d.second == domain_id; });
      const bool known = std::any_of(certificates.begin(), certificates.end(),
                                     [&](const Certificate& c) { return c.id == cert_id; });
      // body.value() throws on a non-object. Such a body never gets that far, because its
      // certificate id is -1 and !known already ends the condition.
      if (!in_site || !known || body.value("certificate_enable", Json()) != true) {
        return Answer(400, 400, "参数错误");
      }
      enabled[domain_id] = cert_id;
      return Ok(nullptr);
    }
    return Answer(405, 405, "method not allowed");
  }
};

LecdnServer::LecdnServer(Options options) : state_(std::make_unique<State>()) {
  // The options must be in place before the server is built, as its TLS argument and the handler
  // read them from state_.
  state_->options = std::move(options);
  server_ = std::make_unique<RawHttpServer>(
      [this](const RawRequest& req) {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        // Parsing without exceptions yields a discarded value on bad input. The call is recorded
        // before the checks, so refused requests show up in Calls() as well.
        Call call{req.method, req.target, Json::parse(req.body, nullptr, false), s.Authorized(req)};
        s.calls.push_back(call);
        // The content type must match exactly, without a charset. This holds for GET too: an empty
        // body does not parse and is answered with 400.
        if (req.Header("content-type") != "application/json" || call.body.is_discarded()) {
          return Answer(400, 400, "请求体不是 JSON");
        }
        return s.Serve(req, call.body);
      },
      state_->options.tls);
}

// The handler dereferences state_, so the server has to go first.
LecdnServer::~LecdnServer() { server_.reset(); }

std::string LecdnServer::Url(const std::string& path) const {
  std::string url = server_->Url("/");
  url.pop_back();
  return url + path;
}

void LecdnServer::AddSite(int64_t site_id, std::vector<std::pair<std::string, int64_t>> domains) {
  std::lock_guard lock(state_->mutex);
  state_->sites[site_id] = std::move(domains);
}

// Key and chain stay empty, yet the certificate can be listed and enabled like an uploaded one.
int64_t LecdnServer::AddCertificate(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->certificates.push_back({state_->next_id++, name, "", ""});
  return state_->certificates.back().id;
}

// Takes effect after the session check, and a status of 0 restores the normal list.
void LecdnServer::FailCertificateList(int status) {
  std::lock_guard lock(state_->mutex);
  state_->list_failure = status;
}

std::vector<LecdnServer::Certificate> LecdnServer::Certificates() const {
  std::lock_guard lock(state_->mutex);
  return state_->certificates;
}

std::map<int64_t, int64_t> LecdnServer::Enabled() const {
  std::lock_guard lock(state_->mutex);
  return state_->enabled;
}

std::vector<LecdnServer::Call> LecdnServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace quillon::fakes
