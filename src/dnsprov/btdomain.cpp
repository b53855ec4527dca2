#include "dnsprov/btdomain.h"

#include <chrono>
#include <cmath>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::btdomain {
namespace {

constexpr char kListDomains[] = "/api/v1/dns/manage/list_domains";
constexpr char kCreateRecord[] = "/api/v1/dns/record/create";
constexpr char kListRecords[] = "/api/v1/dns/record/list";
constexpr char kDeleteRecord[] = "/api/v1/dns/record/delete";

std::string UnixSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Numbers are read as integers, fractions dropped; anything else is 0.
int64_t Int(const core::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return static_cast<int64_t>(std::trunc(it->get<double>()));
}

// The rows of a list answer, data.data: the proof of a listing. An answer of another shape says
// nothing about the rows, so it is an error rather than an empty list.
core::Result<const core::Json*> Rows(const core::Json& answer) {
  const auto data = answer.find("data");
  if (data != answer.end() && data->is_object()) {
    const auto rows = data->find("data");
    if (rows != data->end() && rows->is_array()) return &*rows;
  }
  return core::Fail(
      core::Sprintf("API 返回值缺少 data.data: %s", core::AnswerExcerpt(core::ToJson(answer))));
}

// The service's msg as the "%v" of a free-form value: a text as it is, nothing as "<nil>".
std::string MessageText(const core::Json& answer) {
  const auto it = answer.find("msg");
  if (it == answer.end() || it->is_null()) return "<nil>";
  if (it->is_string()) return core::AnswerExcerpt(it->get<std::string>());
  return core::AnswerExcerpt(core::ToJson(*it));
}

}  // namespace

Config NewDefaultConfig() {
  Config config{.settings = LoadSettings("btdomain")};
  config.base_url = config.settings.ExtraText("BTDOMAIN_BASE_URL");
  if (config.base_url.empty()) config.base_url = kDefaultBaseUrl;
  return config;
}

std::string Sign(std::string_view account_id, std::string_view secret_key,
                 std::string_view timestamp, std::string_view method, std::string_view path,
                 std::string_view body) {
  const std::string text =
      core::Sprintf("%s\n%s\n%s\n%s\n%s", account_id, timestamp, Upper(method), path, body);
  return crypto::HexEncode(crypto::HmacSha256(secret_key, text));
}

Signature DNSProvider::GenerateSignature(std::string_view method, std::string_view path,
                                         std::string_view body) const {
  Signature out{.timestamp = UnixSeconds()};
  out.signature = Sign(config_.account_id, config_.secret_key, out.timestamp, method, path, body);
  // An answer that echoes the request must not show the signature either.
  core::RegisterSecret(out.signature);
  return out;
}

core::Result<core::Json> DNSProvider::MakeRequest(std::string_view method, std::string_view path,
                                                  const core::Json& data) const {
  std::string_view base = config_.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The bytes signed are the bytes sent.
  const std::string body = data.is_null() ? std::string() : core::ToJson(data);
  const Signature signature = GenerateSignature(method, path, body);

  net::HttpRequest request{.method = Upper(method), .url = std::string(base) + std::string(path)};
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Account-ID", config_.account_id},
                     {"X-Access-Key", config_.access_key},
                     {"X-Timestamp", signature.timestamp},
                     {"X-Signature", signature.signature}};
  request.body = body;
  const auto& client = config_.settings.http_client;
  auto response = client ? client->Do(request) : net::HttpClient({}).Do(request);
  if (!response) return core::Fail(response.error());

  // Proof of every call: a JSON object whose status is true.
  auto answer = core::ParseJson(response->body);
  // The reader quotes the token it stopped at, which can be most of the answer: an excerpt.
  if (!answer) return core::Fail(core::AnswerExcerpt(answer.error().Message()));
  if (!answer->is_object()) {
    return core::Fail(
        core::Sprintf("json: cannot unmarshal %s into an object", answer->type_name()));
  }
  const auto status = answer->find("status");
  if (status == answer->end() || !status->is_boolean() || !status->get<bool>()) {
    return core::Fail(core::Sprintf("API 请求失败: %s", MessageText(*answer)));
  }
  return std::move(*answer);
}

core::Result<DomainId> DNSProvider::GetDomainId(std::string_view domain) const {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  auto answer =
      MakeRequest("POST", kListDomains, {{"p", "1"}, {"rows", "100"}, {"keyword", domain}});
  // A listing that fails says nothing about the account's domains: it is no "not held".
  if (!answer) return core::Fail(answer.error());
  auto rows = Rows(*answer);
  if (!rows) return core::Fail(rows.error());
  for (const auto& row : **rows) {
    if (row.is_object() && core::JsonText(row, "full_domain") == domain) {
      // Proof of the domain: its local_id; a row without one names nothing to write to.
      const DomainId found{Int(row, "local_id"), Int(row, "domain_type")};
      if (found.id == 0) {
        return core::Fail(
            core::Sprintf("API 返回值缺少 local_id: %s", core::AnswerExcerpt(core::ToJson(row))));
      }
      return found;
    }
  }
  return DomainId{};
}

core::Result<DNSProvider::Target> DNSProvider::Locate(const std::string& domain,
                                                      const std::string& key_auth) const {
  // The standard record only: this service is not given custom records.
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto zone = acme::FindZoneByFqdn(info.effective_fqdn);
  if (!zone) return core::Fail(core::Errorf("无法获取域名的根域名: %w", zone.error()));
  auto name = acme::ExtractSubDomain(UnFqdn(info.effective_fqdn), *zone);
  if (!name) return core::Fail(core::Errorf("无法获取域名的子域名: %w", name.error()));
  auto id = GetDomainId(*zone);
  if (!id) return core::Fail(id.error());
  return Target{*name, info.value, *id};
}

core::Status DNSProvider::Present(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  auto target = Locate(domain, key_auth);
  if (!target) return core::Fail(target.error());
  // A zone this account does not hold: the propagation wait will tell.
  if (target->domain.id == 0) return {};
  // Proof: the answer's status true (MakeRequest checks it).
  auto created = MakeRequest("POST", kCreateRecord,
                             {{"domain_id", target->domain.id},
                              {"domain_type", target->domain.type},
                              {"record", target->name},
                              {"value", target->value},
                              {"type", "TXT"}});
  if (!created) return core::Fail(created.error());
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  auto target = Locate(domain, key_auth);
  if (!target) return core::Fail(target.error());
  if (target->domain.id == 0) return {};
  auto listed = MakeRequest("POST", kListRecords,
                            {{"domain_id", target->domain.id},
                             {"domain_type", target->domain.type},
                             {"p", "1"},
                             {"rows", "100"},
                             {"searchKey", target->name}});
  if (!listed) return core::Fail(listed.error());
  auto rows = Rows(*listed);
  if (!rows) return core::Fail(rows.error());
  for (const auto& row : **rows) {
    if (!row.is_object() || core::JsonText(row, "record") != target->name ||
        core::JsonText(row, "type") != "TXT" || core::JsonText(row, "value") != target->value) {
      continue;
    }
    // Proof: the answer's status true (MakeRequest checks it).
    auto deleted = MakeRequest("POST", kDeleteRecord,
                               {{"domain_id", target->domain.id},
                                {"domain_type", target->domain.type},
                                {"record_id", Int(row, "record_id")}});
    if (!deleted) return core::Fail(deleted.error());
    return {};
  }
  return {};
}

}  // namespace quillon::dnsprov::btdomain
