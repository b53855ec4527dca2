/*
 * Answers signed form POSTs on a loopback port as a hosting panel would, and keeps in memory what
 * each call changed. One catch-all POST handler locks the state, records the call, checks content
 * type, token and clock, and then lets a preset answer win over Serve, which picks the action by
 * the exact path and query. Serve runs under the handler's lock and takes none itself.
 * Certificates reach a site either directly or in two steps: saved under a hash first, then bound
 * by that hash.
 */
#include "fakes/btpanel.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

namespace {

// Refusals travel as HTTP 200 with status false, because no handler here sets an HTTP code; a
// caller has to read the body.
std::string Status(bool ok, const std::string& msg) {
  return Json{{"status", ok}, {"msg", msg}}.dump();
}

}  // namespace

struct BtPanelServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Call> calls;
  std::vector<std::pair<int64_t, std::string>> sites;
  std::map<std::string, std::string> answers;
  std::map<std::string, Installed> installed;
  std::map<std::string, Installed> store;

  bool HasSite(const std::string& name) const {
    for (const auto& site : sites) {
      if (site.second == name) return true;
    }
    return false;
  }

  // The panel's own answer to a well-signed call.
  std::string Serve(const std::string& target, std::map<std::string, std::string>& form) {
    // Targets are compared whole, so an extra query parameter ends at the unknown-interface
    // answer. The form is mutable because operator[] inserts an empty string for an absent field,
    // which makes absent and empty fields fail alike.
    if (target == "/config?action=SetPanelSSL") {
      if (form["cert_type"] != "1" || form["privateKey"].empty() || form["certPem"].empty()) {
        return Status(false, "证书或私钥不能为空");
      }
      installed["panel"] = {form["privateKey"], form["certPem"]};
      return Status(true, "证书已保存!");
    }
    if (target == "/ssl/cert/save_cert") {
      if (form["key"].empty() || form["csr"].empty()) return Status(false, "证书或私钥不能为空");
      // The hash covers the certificate text alone, so saving the same certificate with another
      // key replaces the stored pair.
      const std::string hash = Md5Hex(form["csr"]);
      store[hash] = {form["key"], form["csr"]};
      return Json{{"status", true}, {"msg", "证书保存成功"}, {"ssl_hash", hash}}.dump();
    }
    if (target == "/ssl?action=SetBatchCertToSite") {
      // With exceptions off, malformed JSON parses to a discarded value that is no array, so it
      // gets the same refusal as JSON of the wrong shape.
      const Json batch = Json::parse(form["BatchInfo"], nullptr, false);
      if (!batch.is_array()) return Status(false, "参数错误: BatchInfo");
      Json done = Json::array();
      for (const auto& item : batch) {
        const std::string name = item.value("siteName", "");
        const auto cert = store.find(item.value("ssl_hash", ""));
        // Items are applied as they are checked: in a batch of a known site followed by an unknown
        // one, the first stays installed although the answer is a failure.
        if (cert == store.end()) return Status(false, "证书不存在");
        if (!HasSite(name)) return Status(false, "网站[" + name + "]不存在");
        installed[name] = cert->second;
        done.push_back(name);
      }
      return Json{{"status", true},
                  {"msg", "批量设置成功"},
                  {"successList", done},
                  {"faildList", Json::array()}}
          .dump();
    }
    if (target == "/datalist/get_data_list") {
      if (form["action"] != "getData" || form["table"] != "sites") return Status(false, "参数错误");
      // The listing carries no status, only the rows and the pager.
      Json data = Json::array();
      // Only limit shapes the list: with limit=1 and two sites, the first one added is returned.
      // An absent limit means 20.
      const std::size_t limit = std::stoul(form["limit"].empty() ? "20" : form["limit"]);
      for (const auto& [id, name] : sites) {
        if (data.size() >= limit) break;
        data.push_back({{"id", id}, {"name", name}, {"status", "1"}, {"ps", name}});
      }
      return Json{{"data", data}, {"page", "<div><span class='Pcurrent'>1</span></div>"}}.dump();
    }
    if (target == "/site/set_site_ssl") {
      // Site 7 is filed as "site-id:7", apart from entries filed by name. The id is not looked up
      // among the sites.
      const std::string key = "site-id:" + form["siteid"];
      if (form["status"] != "true" || form["key"].empty() || form["cert"].empty()) {
        return Status(false, "参数错误");
      }
      installed[key] = {form["key"], form["cert"]};
      return Status(true, "设置成功");
    }
    if (target == "/site?action=SetSSL" || target == "/mod/docker/com/set_ssl") {
      if (!HasSite(form["siteName"])) return Status(false, "网站[" + form["siteName"] + "]不存在");
      installed[form["siteName"]] = {form["key"], form["csr"]};
      return Status(true, "设置成功");
    }
    return Status(false, "接口不存在");
  }
};

BtPanelServer::BtPanelServer() : BtPanelServer(Options{}) {}

BtPanelServer::BtPanelServer(Options options) : state_(std::make_unique<State>()) {
  // The TLS setting has to be read before options is moved into the state below.
  server_ = options.tls ? std::make_unique<testing::LoopbackServer>(*options.tls)
                        : std::make_unique<testing::LoopbackServer>();
  state_->options = std::move(options);
  server_->server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    Call call{req.target,
              req.get_header_value("Content-Type"),
              req.get_header_value("User-Agent"),
              req.body,
              {},
              false};
    for (auto& [name, value] : ParsePairs(req.body, true)) call.form[name] = value;
    const std::string time = call.form["request_time"];
    // token_ok reflects the digest only. A correctly signed call that is too old is still recorded
    // with true and refused further down.
    call.token_ok =
        !time.empty() && call.form["request_token"] == Md5Hex(time + Md5Hex(s.options.api_key));
    // Recorded before the checks, so refused calls show up in Calls() too.
    s.calls.push_back(call);

    // The panel refuses calls that do not look like its own client or carry a stale token.
    if (!call.content_type.starts_with("application/x-www-form-urlencoded")) {
      return res.set_content(Status(false, "参数错误"), "application/json");
    }
    // The clock may differ by 120 seconds either way; 121 is refused.
    if (!call.token_ok || std::llabs(std::atoll(time.c_str()) - NowSeconds()) > 120) {
      return res.set_content(Status(false, "密钥校验失败"), "application/json");
    }
    if (const auto it = s.answers.find(req.target); it != s.answers.end()) {
      return res.set_content(it->second, "application/json");
    }
    res.set_content(s.Serve(req.target, call.form), "application/json");
  });
  // Started last, once the options and the route that the handler depends on are in place.
  server_->Start();
}

BtPanelServer::~BtPanelServer() { server_->Stop(); }

std::string BtPanelServer::Url(const std::string& path) const { return server_->Url(path); }

void BtPanelServer::AddSite(int64_t id, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->sites.emplace_back(id, name);
}

void BtPanelServer::SetAnswer(const std::string& target, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->answers[target] = std::move(body);
}

std::vector<BtPanelServer::Call> BtPanelServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::map<std::string, BtPanelServer::Installed> BtPanelServer::InstalledOn() const {
  std::lock_guard lock(state_->mutex);
  return state_->installed;
}

std::map<std::string, BtPanelServer::Installed> BtPanelServer::Store() const {
  std::lock_guard lock(state_->mutex);
  return state_->store;
}

}  // namespace quillon::fakes
