#include "fakes/westcn.h"

#include <iconv.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

namespace {

std::string Iconv(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* at = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = iconv(cd, &in, &in_left, &at, &out_left);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("text does not convert");
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::string Utf8ToGbkForTest(const std::string& utf8) { return Iconv(utf8, "GBK", "UTF-8"); }
std::string GbkToUtf8ForTest(const std::string& gbk) { return Iconv(gbk, "UTF-8", "GBK"); }

struct WestcnServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Record> records;
  std::vector<ParamCall> calls;
  int next_id = 5000;

  void Publish(const Record& r, bool add) {
    if (options.knot == nullptr || r.type != "TXT") return;
    const std::string owner = OwnerName(r.host, r.domain);
    if (add) {
      options.knot->AddRecord(owner, "TXT", static_cast<uint32_t>(r.ttl), r.value);
    } else {
      options.knot->RemoveRecord(owner, "TXT", r.value);
    }
  }
};

WestcnServer::WestcnServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  server_.server().Post(
      "/api/v2/domain/", [this](const httplib::Request& req, httplib::Response& res) {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        ParamCall call = ToParamCall(req);
        const auto reply = [&](int result, int errcode, const std::string& msg, const Json& data) {
          const Json body = {{"result", result},
                             {"clientid", "stand-in-" + std::to_string(s.calls.size())},
                             {"msg", msg},
                             {"errcode", errcode},
                             {"data", data}};
          res.status = 200;
          res.set_content(Utf8ToGbkForTest(body.dump()), "text/html; charset=gbk");
          call.status = 200;
          s.calls.push_back(call);
        };
        try {
          for (auto& [key, value] : call.params) {
            key = GbkToUtf8ForTest(key);
            value = GbkToUtf8ForTest(value);
          }
        } catch (const std::exception&) {
          return reply(500, 10002, "参数编码错误", nullptr);
        }
        if (!call.Header("Content-Type").starts_with("application/x-www-form-urlencoded")) {
          return reply(500, 10003, "请使用表单提交", nullptr);
        }
        const std::string time = call.Param("time");
        const int64_t millis = std::atoll(time.c_str());
        if (call.Param("username") != s.options.username ||
            call.Param("token") != Md5Hex(s.options.username + s.options.password + time) ||
            std::llabs(millis - NowSeconds() * 1000) > 600'000) {
          return reply(500, 10001, "身份验证失败，请检查用户名和API密码", nullptr);
        }
        const std::string domain = call.Param("domain");
        if (std::find(s.options.domains.begin(), s.options.domains.end(), domain) ==
            s.options.domains.end()) {
          return reply(500, 20001, "域名不存在或不属于您的账户：" + domain, nullptr);
        }
        const std::string act = call.Param("act");
        if (act == "adddnsrecord") {
          Record r{std::to_string(s.next_id++), domain,
                   call.Param("host"),          call.Param("type"),
                   call.Param("value"),         std::atoi(call.Param("ttl").c_str())};
          if (r.type.empty() || r.value.empty() || r.ttl < 60) {
            return reply(500, 20002, "记录参数错误", nullptr);
          }
          s.Publish(r, true);
          s.records.push_back(r);
          return reply(200, 0, "添加成功", {{"id", std::stoi(r.id)}});
        }
        if (act == "deldnsrecord") {
          const auto it = std::find_if(s.records.begin(), s.records.end(), [&](const Record& r) {
            return r.domain == domain && r.id == call.Param("id");
          });
          if (it == s.records.end()) return reply(500, 20003, "解析记录不存在", nullptr);
          s.Publish(*it, false);
          s.records.erase(it);
          return reply(200, 0, "删除成功", nullptr);
        }
        return reply(500, 10004, "未知的操作：" + act, nullptr);
      });
  server_.Start();
}

WestcnServer::~WestcnServer() { server_.Stop(); }

std::string WestcnServer::Url() const { return server_.Url(""); }

std::vector<WestcnServer::Record> WestcnServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<ParamCall> WestcnServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace quillon::fakes
