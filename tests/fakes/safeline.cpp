/*
 * Serves a WAF's open API from memory and keeps a record of what was asked. The handler given to
 * RawHttpServer takes the state's mutex, records the call, checks the token, looks for an answer
 * set by a test and only then lets State::Serve act on the stored applications and certificates.
 * Calls are recorded before the checks, so refused ones show up in Calls() too. The accessors
 * return copies made under the same mutex, so a test can read them while the server is running.
 */
#include "fakes/safeline.h"

#include <mutex>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

namespace {

RawResponse Ok(const Json& data) {
  return {200, Json{{"data", data}, {"err", nullptr}, {"msg", ""}}.dump()};
}

RawResponse Refused(int status, const std::string& err, const std::string& msg) {
  return {status, Json{{"data", nullptr}, {"err", err}, {"msg", msg}}.dump()};
}

// The contains() test must come before the lookup: operator[] on a const Json is undefined for a
// missing key.
bool NonEmptyText(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() &&
         !object[key].get<std::string>().empty();
}

}  // namespace

struct SafeLineServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Call> calls;
  std::vector<Json> apps;
  std::map<int64_t, Certificate> store;
  // Ids for uploads that bring none: 100, 101 and so on. An id given to AddApp should stay clear
  // of this range, or a later upload replaces its entry.
  int64_t next_cert_id = 100;
  int64_t system_cert_id = 0;
  std::map<std::string, RawResponse> answers;

  // Expects the mutex to be held and call.body to be a JSON object, since value() throws on any
  // other kind. The handler ensures both.
  RawResponse Serve(const Call& call) {
    const std::string path(PathOf(call.target));
    if (call.method == "GET" && path == "/api/open/site") {
      // Both paging parameters must be present, but their values are not used: the whole filtered
      // list comes back at once, and total is its length.
      const auto page = call.query.find("page"), size = call.query.find("page_size");
      if (page == call.query.end() || size == call.query.end()) {
        return Refused(400, "invalid-param", "page, page_size");
      }
      // The WAF's search matches part of the name.
      const auto site = call.query.find("site");
      Json list = Json::array();
      for (const Json& app : apps) {
        // Without a site parameter every application is listed; with site=shop both "shop" and
        // "myshop" are.
        if (site == call.query.end() ||
            app["comment"].get<std::string>().find(site->second) != std::string::npos) {
          list.push_back(app);
        }
      }
      return Ok({{"data", list}, {"total", list.size()}});
    }
    if (call.method == "POST" && path == "/api/open/cert") {
      const Json& body = call.body;
      // Absent members fall back to 0 and null, which fail these tests, so an incomplete body gets
      // a 400 instead of an exception.
      if (body.value("type", 0) != 2 || !NonEmptyText(body.value("manual", Json()), "crt") ||
          !NonEmptyText(body.value("manual", Json()), "key")) {
        return Refused(400, "invalid-param", "证书内容不能为空");
      }
      // An upload with a known id replaces that pair in place and leaves the counter alone; one
      // without an id takes the counter's value, then advances it.
      int64_t id = next_cert_id;
      if (body.contains("id")) {
        if (!body["id"].is_number_integer() || !store.contains(body["id"].get<int64_t>())) {
          return Refused(404, "not-found", "证书不存在");
        }
        id = body["id"];
      } else {
        ++next_cert_id;
      }
      store[id] = {body["manual"]["crt"], body["manual"]["key"]};
      return Ok(id);
    }
    if (call.method == "PUT" && path == "/api/open/system") {
      // A missing cert_id becomes null and is answered like an unknown certificate, with 404.
      const Json id = call.body.value("cert_id", Json());
      if (!id.is_number_integer() || !store.contains(id.get<int64_t>())) {
        return Refused(404, "not-found", "证书不存在");
      }
      system_cert_id = id;
      return Ok(nullptr);
    }
    return Refused(404, "not-found", "404 page not found");
  }
};

SafeLineServer::SafeLineServer() : SafeLineServer(Options{}) {}

SafeLineServer::SafeLineServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  const auto handler = [this](const RawRequest& req) -> RawResponse {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // Parsing runs with exceptions off, so a malformed or empty body yields a discarded value,
    // turned into null below, and the call can still be recorded.
    Call call{req.method,
              req.target,
              {},
              req.Header("content-type"),
              req.Header("user-agent"),
              Json::parse(req.body, nullptr, false),
              false};
    if (call.body.is_discarded()) call.body = nullptr;
    // When a name is repeated in the query, the last value wins.
    for (auto& [name, value] : ParsePairs(QueryOf(req.target), true)) call.query[name] = value;
    call.token_ok = req.Header("x-slce-api-token") == s.options.api_token;
    s.calls.push_back(call);

    if (!call.token_ok) return Refused(401, "login-required", "API Token 无效");
    // The key is method, space and path, as in "GET /api/open/site", so an answer applies whatever
    // the query. It is returned before the body is checked, and Serve does not run, so the store
    // stays as it was.
    if (const auto it = s.answers.find(req.method + " " + std::string(PathOf(req.target)));
        it != s.answers.end()) {
      return it->second;
    }
    // This applies to GET as well: a listing request also needs the JSON content type and an
    // object as its body.
    if (!call.content_type.starts_with("application/json") || !call.body.is_object()) {
      return Refused(400, "invalid-param", "请求参数错误");
    }
    return s.Serve(call);
  };
  // Created last, so that state_ and its options are in place before a request can reach the
  // handler.
  server_ = std::make_unique<RawHttpServer>(handler, state_->options.tls);
}

// The handler uses state_, so the server has to go first.
SafeLineServer::~SafeLineServer() { server_.reset(); }

std::string SafeLineServer::Url(const std::string& path) const { return server_->Url(path); }

void SafeLineServer::AddApp(int64_t id, const std::string& comment, int64_t cert_id) {
  std::lock_guard lock(state_->mutex);
  state_->apps.push_back({{"id", id},
                          {"comment", comment},
                          {"cert_id", cert_id},
                          {"server_names", {comment + ".example.test"}}});
  // An id already in the store gets its pair overwritten, so add applications before uploading to
  // the same id.
  if (cert_id != 0) state_->store[cert_id] = {"OLD CERT", "OLD KEY"};
}

void SafeLineServer::SetAnswer(const std::string& method, const std::string& path,
                               RawResponse answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[method + " " + path] = std::move(answer);
}

std::vector<SafeLineServer::Call> SafeLineServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::map<int64_t, SafeLineServer::Certificate> SafeLineServer::Store() const {
  std::lock_guard lock(state_->mutex);
  return state_->store;
}

int64_t SafeLineServer::SystemCertId() const {
  std::lock_guard lock(state_->mutex);
  return state_->system_cert_id;
}

}  // namespace quillon::fakes
