/*
 * Answers signed JSON POSTs on a loopback port as a web application firewall would, and remembers
 * the certificate and ports each site was given. The handler locks the state, records the call,
 * and checks first the token and clock from the headers, then the body's shape; after that a
 * preset answer for the path wins over Serve. Serve relies on the handler's lock and on getting a
 * JSON object.
 */
#include "fakes/btwaf.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

namespace {

// Code 0 means success and 1 a refusal; neither changes the HTTP status, so the body decides.
std::string Answer(int code, const Json& res) { return Json{{"code", code}, {"res", res}}.dump(); }

}  // namespace

struct BtWafServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Call> calls;
  std::vector<std::pair<std::string, std::string>> sites;  // id, name
  std::map<std::string, std::string> answers;
  std::map<std::string, Https> https;

  // The WAF's own answer to a well-signed call.
  std::string Serve(const std::string& path, const Json& body) {
    if (path == "/api/wafmastersite/get_site_list") {
      // An absent number defaults to null and fails like the string "1" would. The two values are
      // only checked: the whole list of matches comes back whatever page is asked for.
      if (!body.value("p", Json()).is_number_integer() ||
          !body.value("p_size", Json()).is_number_integer()) {
        return Answer(1, "参数错误: p, p_size");
      }
      // The WAF's search is by part of the name.
      const std::string wanted = body.value("site_name", "");
      // Searching "a.com" also returns "xa.com.cn", and an empty name matches every site, so a
      // caller has to pick the exact name itself.
      Json list = Json::array();
      for (const auto& [id, name] : sites) {
        if (name.find(wanted) == std::string::npos) continue;
        list.push_back(
            {{"site_id", id}, {"site_name", name}, {"server", {{"listen_port", {"80"}}}}});
      }
      return Answer(0, {{"list", list}, {"total", list.size()}});
    }
    if (path == "/api/wafmastersite/modify_site") {
      const std::string id = body.value("site_id", "");
      const bool known = std::any_of(sites.begin(), sites.end(),
                                     [&](const auto& site) { return site.first == id; });
      // The site is looked up first, so an unknown id is reported even when types is wrong as
      // well.
      if (!known) return Answer(1, "网站不存在");
      if (body.value("types", "") != "openCert") return Answer(1, "参数错误: types");
      // Absent objects become empty ones, so a missing server or ssl part falls through to the
      // single refusal below.
      const Json server = body.value("server", Json::object());
      const Json ssl = server.value("ssl", Json::object());
      if (!server.value("listen_ssl_port", Json()).is_array() || ssl.value("is_ssl", 0) != 1 ||
          ssl.value("full_chain", "").empty() || ssl.value("private_key", "").empty()) {
        return Answer(1, "证书或私钥不能为空");
      }
      // Reading a const Json with operator[] requires the key to exist, which the checks above
      // have established for all three. A second call for the same site replaces the whole entry.
      https[id] = {server["listen_ssl_port"].get<std::vector<std::string>>(),
                   ssl["full_chain"].get<std::string>(), ssl["private_key"].get<std::string>()};
      return Answer(0, "修改成功");
    }
    return Answer(1, "接口不存在");
  }
};

BtWafServer::BtWafServer() : BtWafServer(Options{}) {}

BtWafServer::BtWafServer(Options options) : state_(std::make_unique<State>()) {
  // Reads the TLS setting before options is moved from.
  server_ = options.tls ? std::make_unique<testing::LoopbackServer>(*options.tls)
                        : std::make_unique<testing::LoopbackServer>();
  state_->options = std::move(options);
  server_->server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    const std::string time = req.get_header_value("waf_request_time");
    Call call{req.target, req.get_header_value("Content-Type"), req.get_header_value("User-Agent"),
              req.body, false};
    // An empty time fails outright, and the comparison ties the token to the time sent with it.
    // Clock drift is judged separately, after recording.
    call.token_ok = !time.empty() && req.get_header_value("waf_request_token") ==
                                         Md5Hex(time + Md5Hex(s.options.api_key));
    s.calls.push_back(call);

    res.set_header("Content-Type", "application/json");
    if (!call.token_ok || std::llabs(std::atoll(time.c_str()) - NowSeconds()) > 120) {
      return res.set_content(Answer(1, "API密钥校验失败"), "application/json");
    }
    // Runs after the token check, so a badly signed call is told about its key even if its body is
    // broken too.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!call.content_type.starts_with("application/json") || !body.is_object()) {
      return res.set_content(Answer(1, "参数错误"), "application/json");
    }
    // Matched on the path without the query, while the recorded target keeps the query.
    if (const auto it = s.answers.find(req.path); it != s.answers.end()) {
      return res.set_content(it->second, "application/json");
    }
    res.set_content(s.Serve(req.path, body), "application/json");
  });
  server_->Start();
}

// Stopped explicitly because the handler works on state_ through this object.
BtWafServer::~BtWafServer() { server_->Stop(); }

std::string BtWafServer::Url(const std::string& path) const { return server_->Url(path); }

void BtWafServer::AddSite(const std::string& site_id, const std::string& site_name) {
  std::lock_guard lock(state_->mutex);
  state_->sites.emplace_back(site_id, site_name);
}

void BtWafServer::SetAnswer(const std::string& path, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->answers[path] = std::move(body);
}

std::vector<BtWafServer::Call> BtWafServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::map<std::string, BtWafServer::Https> BtWafServer::HttpsBySiteId() const {
  std::lock_guard lock(state_->mutex);
  return state_->https;
}

}  // namespace quillon::fakes
