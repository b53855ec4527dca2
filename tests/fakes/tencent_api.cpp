/*
 * Answers signed JSON POST requests as an API service would, with the actions supplied by the
 * test. On registers an action with its parameter list and handler, and Start installs one HTTP
 * handler that picks the action from a header. A request passes the header, signature and version
 * checks, is recorded as a call, and then goes through the parameter check to the action's
 * handler. The mutex guards the request count and the recorded calls, which Calls, Actions and
 * RequestCount read back. On does not take that mutex, so register the actions before Start.
 */
#include "fakes/tencent_api.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Refusal = TencentApiServer::Refusal;
using Kind = TencentApiServer::Kind;

// The texts of the service's common error codes, as its documentation words them.
const Refusal kInvalidAuthorization{"AuthFailure.InvalidAuthorization",
                                    "请求头部的 Authorization 不符合腾讯云标准。"};
const Refusal kSecretIdNotFound{
    "AuthFailure.SecretIdNotFound",
    "密钥不存在。请在控制台检查密钥是否已被删除或者禁用，如状态正常，请检查密钥是否填写正确，注意前"
    "后不得有空格。"};
const Refusal kSignatureExpire{
    "AuthFailure.SignatureExpire",
    "签名过期。Timestamp 和服务器时间相差不得超过五分钟，请检查本地时间是否和标准时间同步。"};
// Also returned for a credential scope with the wrong date or service, not just for a wrong hash.
const Refusal kSignatureFailure{
    "AuthFailure.SignatureFailure",
    "签名错误。签名计算错误，请对照调用方式中的签名方法文档检查签名计算过程。"};
const Refusal kInvalidAction{"InvalidAction", "接口不存在。"};
const Refusal kNoSuchVersion{"NoSuchVersion", "接口版本不存在。"};

// The documented texts are generic; the parameter is named after them so that a failing test
// says which one. (The service's own wording for these is not documented.)
Refusal Missing(const std::string& name) {
  return {"MissingParameter",
          "缺少参数错误。The request is missing a required parameter `" + name + "`."};
}
Refusal Invalid(const std::string& name) {
  return {"InvalidParameter", "参数错误（包括参数格式、类型等错误）。The value of parameter `" +
                                  name + "` is not valid."};
}

std::string RequestId() {
  // The counter is shared by all instances in the process, so ids do not restart with a new
  // server. It is padded to twelve digits: 7 ends the id in "000000000007".
  static std::atomic<int> counter{0};
  char id[48];
  std::snprintf(id, sizeof id, "6c1e0b2a-0000-4000-8000-%012d", counter++);
  return id;
}

// The date must be taken in UTC, since it is compared with the date in the credential scope and
// local time could fall on another day. The 16-byte buffer suits a ten-character date; the caller
// has already limited the timestamp to five minutes around now.
std::string UtcDate(int64_t timestamp) {
  const auto seconds = static_cast<std::time_t>(timestamp);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

// Unlike the shared Split, this one trims each part, so the blank after a comma in the
// Authorization header does not become part of a key. It hides the shared one inside this unnamed
// namespace; an unqualified call from the enclosing namespace would be ambiguous.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto at = text.find(separator);
    parts.emplace_back(core::TrimSpace(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

std::optional<int64_t> Integer(const std::string& text) {
  // Eighteen digits always fit in 64 bits, so stoll below cannot throw. Signs and blanks are
  // refused by the digit check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoll(text);
}

// The TC3 checks; nullopt when the request is properly signed by the known key.
std::optional<Refusal> CheckSignature(const httplib::Request& req,
                                      const TencentApiServer::Options& o) {
  const std::string timestamp_text = req.get_header_value("X-TC-Timestamp");
  if (timestamp_text.empty()) return Missing("X-TC-Timestamp");
  const auto timestamp = Integer(timestamp_text);
  if (!timestamp) return Invalid("X-TC-Timestamp");
  // The limit applies in both directions, and a difference of exactly 300 seconds still passes.
  if (std::llabs(*timestamp - NowSeconds()) > 5 * 60) return kSignatureExpire;

  // "TC3-HMAC-SHA256 Credential=<id>/<date>/<service>/tc3_request, SignedHeaders=<a;b>,
  // Signature=<hex>"
  const std::string auth = req.get_header_value("Authorization");
  const std::string algorithm = "TC3-HMAC-SHA256 ";
  if (!auth.starts_with(algorithm)) return kInvalidAuthorization;
  std::map<std::string, std::string> parts;
  for (const std::string& item : Split(std::string_view(auth).substr(algorithm.size()), ',')) {
    const auto eq = item.find('=');
    if (eq != std::string::npos) parts[item.substr(0, eq)] = item.substr(eq + 1);
  }
  // A missing item reads as an empty string from the map, so an absent Credential splits into no
  // parts and fails the size check below.
  const std::vector<std::string> credential = Split(parts["Credential"], '/');
  if (credential.size() != 4 || credential[3] != "tc3_request" || parts["Signature"].empty() ||
      parts["SignedHeaders"].empty()) {
    return kInvalidAuthorization;
  }
  if (credential[0] != o.secret_id) return kSecretIdNotFound;
  // A scope of another day or service signs with another key: the service sees a bad signature.
  if (credential[1] != UtcDate(*timestamp) || credential[2] != o.service) {
    return kSignatureFailure;
  }
  // content-type and host must be signed. (How the service words this case is not documented.)
  const std::vector<std::string> signed_names = Split(parts["SignedHeaders"], ';');
  // The comparison is case-sensitive, so the signed names have to be sent in lower case.
  for (const char* needed : {"content-type", "host"}) {
    if (std::find(signed_names.begin(), signed_names.end(), needed) == signed_names.end()) {
      return kInvalidAuthorization;
    }
  }

  // The lines follow the order of SignedHeaders, with values trimmed and lower-cased: a
  // Content-Type of "application/JSON" becomes "content-type:application/json" and a line feed. A
  // signed header that was not sent contributes an empty value.
  std::string header_lines;
  for (const std::string& name : signed_names) {
    header_lines +=
        name + ":" + core::AsciiLower(core::TrimSpace(req.get_header_value(name.c_str()))) + "\n";
  }
  // The header lines already end in a line feed, so the extra one leaves a blank line before the
  // signed names. Path, query and body are used as received; re-encoding any of them would change
  // the hash.
  const std::string canonical = req.method + "\n" + std::string(PathOf(req.target)) + "\n" +
                                std::string(QueryOf(req.target)) + "\n" + header_lines + "\n" +
                                parts["SignedHeaders"] + "\n" + Sha256Hex(req.body);
  const std::string scope = credential[1] + "/" + o.service + "/tc3_request";
  // The timestamp goes in as the text that was sent, not as the parsed number, so that leading
  // zeros would not alter the signed string.
  const std::string to_sign =
      "TC3-HMAC-SHA256\n" + timestamp_text + "\n" + scope + "\n" + Sha256Hex(canonical);
  // The key is chained from the inside out: "TC3" plus the secret signs the date, that result
  // signs the service, and that one signs "tc3_request". Each step uses the raw bytes; a hex form
  // would be a different key.
  const std::string key = HmacSha256Bytes(
      HmacSha256Bytes(HmacSha256Bytes("TC3" + o.secret_key, credential[1]), o.service),
      "tc3_request");
  // The expected value is lower-case hex, so a signature in upper case does not match.
  if (parts["Signature"] != HmacSha256Hex(key, to_sign)) return kSignatureFailure;
  return std::nullopt;
}

// Types are not converted: 5 is an integer, but "5" and 5.0 are not. An empty array counts as a
// string array, and kAny accepts whatever is given.
bool HasKind(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return value.is_string();
    case Kind::kInteger:
      return value.is_number_integer();
    case Kind::kBoolean:
      return value.is_boolean();
    case Kind::kStringArray:
      return value.is_array() &&
             std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
    case Kind::kAny:
      break;
  }
  return true;
}

// The payload against the action's parameter list: unknown names, wrong types, missing ones.
std::optional<Refusal> CheckParameters(const Json& params,
                                       const std::vector<TencentApiServer::Parameter>& known) {
  // Unknown names and wrong types are reported before missing parameters, so a payload with both
  // faults gets the error from this loop. The caller has already made sure that `params` is an
  // object.
  for (const auto& [name, value] : params.items()) {
    const auto it = std::find_if(known.begin(), known.end(),
                                 [&](const auto& parameter) { return parameter.name == name; });
    if (it == known.end()) {
      return Refusal{"UnknownParameter",
                     "未知参数错误，用户多传未定义的参数会导致错误。The parameter `" + name +
                         "` is not recognized."};
    }
    if (!HasKind(value, it->kind)) return Invalid(name);
  }
  for (const auto& parameter : known) {
    if (!parameter.required) continue;
    const auto it = params.find(parameter.name);
    // An empty string counts as missing, whereas 0, false and an empty array count as present.
    if (it == params.end() || (it->is_string() && it->get<std::string>().empty())) {
      return Missing(parameter.name);
    }
  }
  return std::nullopt;
}

}  // namespace

TencentApiServer::TencentApiServer(Options options) : options_(std::move(options)) {}

// The HTTP handler captures `this`, so the server is stopped before the members it uses are
// destroyed.
TencentApiServer::~TencentApiServer() { Stop(); }

void TencentApiServer::Stop() { server_.Stop(); }

void TencentApiServer::On(const std::string& action, std::vector<Parameter> parameters,
                          Action handler) {
  // Registering the same action again replaces its parameters and handler.
  actions_[action] = {std::move(parameters), std::move(handler)};
}

void TencentApiServer::Start() {
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // The lock is held for the whole request, including the action's handler, so requests are
    // handled one at a time and calls_.back() below stays the current one. Calls and RequestCount
    // wait for the same mutex.
    std::lock_guard lock(mutex_);
    // Counted before the checks, so RequestCount includes requests that were refused too early to
    // appear in Calls.
    ++requests_;
    // Refusals use this envelope as well, so they arrive with status 200 and a client has to look
    // for "Error" inside "Response".
    const auto answer = [&](Json response) {
      response["RequestId"] = RequestId();
      res.status = 200;
      res.set_content(Json{{"Response", response}}.dump(), "application/json");
    };
    const auto refuse = [&](const Refusal& refusal) {
      answer({{"Error", {{"Code", refusal.code}, {"Message", refusal.message}}}});
    };
    // The order of the checks is a guess; the documentation lists the codes, not their order.
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      return refuse(Invalid("Content-Type"));
    }
    const std::string action = req.get_header_value("X-TC-Action");
    if (action.empty()) return refuse(Missing("X-TC-Action"));
    const std::string version = req.get_header_value("X-TC-Version");
    if (version.empty()) return refuse(Missing("X-TC-Version"));
    if (auto refusal = CheckSignature(req, options_)) return refuse(*refusal);
    if (version != options_.version) return refuse(kNoSuchVersion);
    const std::string language = req.get_header_value("X-TC-Language");
    if (!language.empty() && language != "zh-CN" && language != "en-US") {
      return refuse(Invalid("X-TC-Language"));
    }

    // Without exceptions, malformed JSON gives a discarded value, which is not an object and is
    // refused as "body" below.
    Json params = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    // The call is recorded before its payload is checked, with an empty error code that `fail`
    // fills in later. Refusals above this point use `refuse` and leave no call behind.
    calls_.push_back({action, params, req.get_header_value("X-TC-Region"), language, ""});
    const auto fail = [&](const Refusal& refusal) {
      calls_.back().error_code = refusal.code;
      refuse(refusal);
    };
    if (!params.is_object()) return fail(Invalid("body"));
    const auto it = actions_.find(action);
    if (it == actions_.end()) return fail(kInvalidAction);
    if (auto refusal = CheckParameters(params, it->second.parameters)) return fail(*refusal);
    const Answer result = it->second.handler(params);
    if (const auto* refusal = std::get_if<Refusal>(&result)) return fail(*refusal);
    // A raw answer skips the envelope: it has its own status and body, gets no RequestId, and
    // leaves the call's error code empty.
    if (const auto* raw = std::get_if<Raw>(&result)) {
      res.status = raw->status;
      return res.set_content(raw->body, "application/json");
    }
    answer(std::get<Json>(result));
  };
  // The pattern matches any path, because the action is chosen by the X-TC-Action header.
  server_.server().Post(".*", handle);
  server_.Start();
}

std::string TencentApiServer::Url() const { return server_.Url(""); }

std::vector<TencentApiServer::Call> TencentApiServer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Works on the copy from Calls, so it needs no lock of its own. Calls that were recorded and then
// refused are listed too.
std::vector<std::string> TencentApiServer::Actions() const {
  std::vector<std::string> actions;
  for (const Call& call : Calls()) actions.push_back(call.action);
  return actions;
}

::testing::AssertionResult TencentApiServer::OneRecordAddedAndRemoved(const std::string& create,
                                                                      const std::string& remove,
                                                                      std::size_t left) const {
  // Calls are counted by action name whatever their outcome, so a create that was refused once and
  // then repeated counts as 2 and fails the check. `left` is the caller's own count of remaining
  // records.
  const auto actions = Actions();
  const auto added = std::count(actions.begin(), actions.end(), create);
  const auto deleted = std::count(actions.begin(), actions.end(), remove);
  if (added == 1 && deleted == 1 && left == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << added << " added, " << deleted << " deleted, " << left << " left";
}

// An absent parameter and one of another type both give "", so a handler cannot tell them apart
// from an empty text.
std::string TencentApiServer::Text(const Json& params, const char* name) {
  const auto it = params.find(name);
  return it != params.end() && it->is_string() ? it->get<std::string>() : "";
}

// The fallback also covers a value of the wrong type, such as "600" in quotes.
int64_t TencentApiServer::Int(const Json& params, const char* name, int64_t fallback) {
  const auto it = params.find(name);
  return it != params.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

int TencentApiServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quillon::fakes
