/*
 * Plays a control panel's JSON API that takes TLS certificates for the panel itself and for its
 * websites. One handler, under a single lock, records the call, checks token and time, maps the
 * path to its generation and then gives a preset answer or passes the body to State::Serve. What
 * Serve accepts stays in State, from which the public getters return copies under the same lock.
 */
#include "fakes/onepanel.h"

#include <mutex>
#include <regex>
#include <set>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

namespace {

RawResponse Answer(int code, const std::string& message, const Json& data = nullptr) {
  // The panel answers errors with the same code in the HTTP status.
  return {code, Json{{"code", code}, {"message", message}, {"data", data}}.dump()};
}

RawResponse Ok(const Json& data = nullptr) { return Answer(200, "", data); }

// The order of the tests matters: the lookup needs an existing key and get needs a string, so a
// missing or wrongly typed member gives false and no exception.
bool NonEmptyText(const Json& body, const char* key) {
  return body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty();
}

}  // namespace

// What the handler and the public methods share, guarded by mutex. ApiPath and Serve take no lock
// themselves; the handler holds it around both.
struct OnePanelServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Call> calls;
  std::map<int64_t, Json> sites;
  std::map<int64_t, Json> updates;
  std::map<std::string, RawResponse> answers;
  std::optional<Certificate> panel;

  // The API path without the generation's prefix; nullopt for a path this generation lacks.
  std::optional<std::string> ApiPath(const std::string& path) const {
    const std::string prefix = options.generation == 2 ? "/api/v2/" : "/api/v1/";
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string rest = path.substr(prefix.size());
    if (options.generation == 2) {
      // v2 moved the panel's own settings under "core/"; websites stayed where they were.
      if (rest.starts_with("settings/")) return std::nullopt;
      // Drops the five characters of "core/", so that Serve sees "settings/ssl/update" in either
      // generation.
      if (rest.starts_with("core/settings/")) rest = rest.substr(5);
    }
    return rest;
  }

  RawResponse Serve(const std::string& method, const std::string& api_path, const Json& body) {
    if (method == "POST" && api_path == "settings/ssl/update") {
      const std::set<std::string> states = options.generation == 2
                                               ? std::set<std::string>{"Enable", "Disable"}
                                               : std::set<std::string>{"enable", "disable"};
      if (!body.contains("ssl") || !body["ssl"].is_string() || !states.contains(body["ssl"])) {
        return Answer(400,
                      "请求参数错误: Key: 'SSLUpdate.SSL' Error:Field validation for 'SSL' "
                      "failed on the 'oneof' tag");
      }
      // The null default makes a missing sslType, or one of another type, compare unequal and end
      // in a 400. Certificate and key are required for the disabling state too.
      if (body.value("sslType", Json()) != "import-paste" || !NonEmptyText(body, "cert") ||
          !NonEmptyText(body, "key")) {
        return Answer(400, "请求参数错误: sslType, cert, key");
      }
      panel = Certificate{body["cert"], body["key"]};
      return Ok();
    }
    static const std::regex site_https(R"(websites/(\d+)/https)");
    std::smatch match;
    if (std::regex_match(api_path, match, site_https)) {
      const int64_t id = std::stoll(match[1]);
      const auto site = sites.find(id);
      if (site == sites.end()) return Answer(500, "记录未找到");
      if (method == "GET") return Ok(site->second);
      if (method != "POST") return Answer(404, "404 page not found");
      static const std::set<std::string> http_configs = {"HTTPSOnly", "HTTPAlso", "HTTPToHTTPS"};
      const bool protocols_ok = body.contains("SSLProtocol") && body["SSLProtocol"].is_array() &&
                                std::all_of(body["SSLProtocol"].begin(), body["SSLProtocol"].end(),
                                            [](const Json& p) { return p.is_string(); });
      // websiteId has to be the number in the path: for websites/3/https the body needs 3, and the
      // text "3" is refused.
      if (body.value("websiteId", Json()) != id || body.value("type", Json()) != "manual" ||
          body.value("importType", Json()) != "paste" || !NonEmptyText(body, "certificate") ||
          !NonEmptyText(body, "privateKey") || !body.value("enable", Json()).is_boolean() ||
          !body.value("hsts", Json()).is_boolean() || !protocols_ok ||
          !http_configs.contains(body.value("httpConfig", ""))) {
        return Answer(400, "请求参数错误");
      }
      // Only updates changes; sites keeps what AddSite stored, so a later GET still answers with
      // that and not with this body.
      updates[id] = body;
      return Ok(body);
    }
    return {404, "404 page not found", "text/plain"};
  }
};

OnePanelServer::OnePanelServer() : OnePanelServer(Options{}) {}

OnePanelServer::OnePanelServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  const auto handler = [this](const RawRequest& req) -> RawResponse {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    const std::string time = req.Header("1panel-timestamp");
    Call call{req.method,
              req.target,
              req.Header("content-type"),
              req.Header("user-agent"),
              Json::parse(req.body, nullptr, false),
              false};
    // The parse was told not to throw and marks bad text as discarded; as null it is refused by
    // the is_object check below.
    if (call.body.is_discarded()) call.body = nullptr;
    call.token_ok =
        !time.empty() && req.Header("1panel-token") == Md5Hex("1panel" + s.options.api_key + time);
    // Recorded before the checks, so Calls also shows refused requests, with token_ok telling
    // whether the token matched.
    s.calls.push_back(call);

    if (!call.token_ok) return Answer(401, "API 接口密钥错误");
    // The distance counts both ways: with a window of 300, a timestamp 301 seconds ahead is
    // refused like one 301 behind, and 300 still passes.
    if (std::llabs(std::atoll(time.c_str()) - NowSeconds()) > s.options.window_seconds) {
      return Answer(401, "API 接口时间戳已过期");
    }
    const auto api_path = s.ApiPath(req.target);
    if (!api_path) return {404, "404 page not found", "text/plain"};
    // Comes after the generation check, so a preset answer under the other generation's prefix is
    // not reached, and before the body check, so it also answers malformed bodies.
    if (const auto it = s.answers.find(req.method + " " + req.target); it != s.answers.end()) {
      return it->second;
    }
    if (!call.content_type.starts_with("application/json") || !call.body.is_object()) {
      return Answer(400, "请求参数错误");
    }
    return s.Serve(req.method, *api_path, call.body);
  };
  // The parameter has been moved from by now, so the TLS setup is read from State.
  server_ = std::make_unique<RawHttpServer>(handler, state_->options.tls);
}

// The handler reaches state_ through this, so the server has to go first.
OnePanelServer::~OnePanelServer() { server_.reset(); }

std::string OnePanelServer::Url(const std::string& path) const { return server_->Url(path); }

void OnePanelServer::AddSite(int64_t id, Json https) {
  std::lock_guard lock(state_->mutex);
  state_->sites[id] = std::move(https);
}

void OnePanelServer::SetAnswer(const std::string& method, const std::string& path,
                               RawResponse answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[method + " " + path] = std::move(answer);
}

std::vector<OnePanelServer::Call> OnePanelServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::map<int64_t, Json> OnePanelServer::SiteUpdates() const {
  std::lock_guard lock(state_->mutex);
  return state_->updates;
}

std::optional<OnePanelServer::Certificate> OnePanelServer::PanelCertificate() const {
  std::lock_guard lock(state_->mutex);
  return state_->panel;
}

}  // namespace quillon::fakes
