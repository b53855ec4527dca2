/*
 * Signs, sends and checks the calls of a form-based DNS API that speaks GBK. Adding and deleting a
 * record only choose an action and its fields; one shared routine adds the signature, converts the
 * text both ways and judges the answer. An answer has to pass the HTTP status, the decoding, the
 * JSON parse and the service's own result code, in that order, before its data reaches the caller.
 */
#include "dnsprov/westcn_client.h"

#include <chrono>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/gbk.h"
#include "dnsprov/http_errors.h"
#include "dnsprov/json_fields.h"
#include "net/url.h"

namespace quillon::dnsprov::westcn {
namespace {

constexpr char kProductionHost[] = "https://api.west.cn";

}  // namespace

std::string ApiBaseUrl() {
  return JoinUrl(core::ServiceEndpoint("WESTCN", kProductionHost), "api/v2");
}

// The number is sent to the service as the time of the call, so it has to come from the system
// clock; a steady clock counts from an arbitrary start.
int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// No separators go between the parts: "user", "pw" and "1700000000000" are hashed as
// "userpw1700000000000".
std::string Token(std::string_view username, std::string_view password, std::string_view time) {
  std::string text(username);
  text += password;
  text += time;
  return crypto::HexEncode(crypto::Md5(text));
}

// The transport's replacement pair reads the member password_, because the parameter has already
// been moved from. That works only while password_ is declared before api_ in the class.
Client::Client(std::string username, std::string password,
               std::shared_ptr<const net::HttpClient> http, std::string base_url, Clock clock)
    : username_(std::move(username)),
      password_(std::move(password)),
      api_(NewTransport(std::move(http), {{password_, "***"}})),
      base_url_(std::move(base_url)),
      clock_(std::move(clock)) {}

core::Result<core::Json> Client::Call(std::string_view act, Params fields) const {
  // Read once and used for both the hash and the time field; a second reading could differ by a
  // millisecond and the token would no longer match.
  const std::string time = std::to_string(clock_());
  const std::string token = Token(username_, password_, time);
  // An answer that echoes the request must not show the token either.
  core::RegisterSecret(token);
  fields.insert(fields.end(), {{"username", username_}, {"time", time}, {"token", token}});
  // Converts in place after the signature fields are added, so they are covered too; the token
  // itself was hashed from the unconverted text. One character that GBK cannot hold stops the call
  // before anything is sent.
  for (auto& [key, value] : fields) {
    auto gbk_key = Utf8ToGbk(key);
    auto gbk_value = Utf8ToGbk(value);
    if (!gbk_key || !gbk_value) {
      return core::Fail(core::Errorf("unable to create request: %w",
                                     gbk_key ? gbk_value.error() : gbk_key.error()));
    }
    key = std::move(*gbk_key);
    value = std::move(*gbk_value);
  }
  // The action travels in the URL and not in the form, so an add ends in
  // "/api/v2/domain/?act=adddnsrecord".
  const std::string url =
      JoinUrl(base_url_, "domain/") + "?" + net::BuildQuery({{"act", std::string(act)}});
  auto request = NewFormRequest(url, fields);
  if (!request) return core::Fail(request.error());

  auto response = api_.Send(*request);
  if (!response) return core::Fail(response.error());
  if (response->status != 200) {
    return core::Fail(UnexpectedStatusError(*request, response->status, response->body));
  }
  auto text = GbkToUtf8(response->body);
  if (!text) {
    return core::Fail(UnmarshalError(*request, response->status, response->body, text.error()));
  }
  auto json = core::ParseJson(*text);
  // Valid JSON that is not an object, such as a list, is refused here because the field lookups
  // below need an object. The error quotes the converted text, not the GBK bytes.
  if (!json || !json->is_object()) {
    const core::Error cause = json ? core::Error("the answer is not an object") : json.error();
    return core::Fail(UnmarshalError(*request, response->status, *text, cause));
  }
  // Proof of every call: result 200 (and, for an add, the record's id).
  const int64_t result = IntField(*json, "result");
  if (result != 200) {
    return core::Fail(core::Sprintf("%d: %s (%d)", IntField(*json, "errcode"),
                                    core::AnswerExcerpt(TextField(*json, "msg")), result));
  }
  // A missing data member is no error here: a deletion needs none, and AddRecord checks for the ID
  // itself.
  const core::Json* data = FindFold(*json, "data");
  return data != nullptr ? *data : core::Json();
}

core::Result<std::string> Client::AddRecord(std::string_view domain, std::string_view host,
                                            std::string_view type, std::string_view value,
                                            int ttl) const {
  auto data = Call("adddnsrecord", {{"domain", std::string(domain)},
                                    {"host", std::string(host)},
                                    {"type", std::string(type)},
                                    {"value", std::string(value)},
                                    {"ttl", std::to_string(ttl)}});
  if (!data) return core::Fail(data.error());
  std::string id = TextField(*data, "id");
  // Without an ID the record could not be deleted later, so the add counts as failed although the
  // service answered with result 200.
  if (id.empty()) return core::Fail("the answer names no record ID");
  return id;
}

core::Status Client::DeleteRecord(std::string_view domain, std::string_view id) const {
  auto data = Call("deldnsrecord", {{"domain", std::string(domain)}, {"id", std::string(id)}});
  if (!data) return core::Fail(data.error());
  return {};
}

}  // namespace quillon::dnsprov::westcn
