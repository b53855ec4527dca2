/*
 * Puts a certificate on a DogeCloud CDN domain through signed POST requests. DeployCdn lists the
 * stored certificates, uploads the given one when no usable entry carries its note, and binds the
 * resulting id to the domain. These steps go through Call, which leaves signing and transport to
 * DogeCloudAPI and checks the answer's code; listing and uploading also use CallForData to get at
 * the "data" object. Ids travel as doubles, with 0 standing for "no certificate". Nothing is
 * rolled back: after a failed bind an uploaded certificate stays with the service, where a rerun
 * can find it by its note.
 */
#include "deploy/dogecloud.h"

#include <chrono>
#include <vector>

#include "cloud/endpoint.h"
#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/certificate.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "net/http_client.h"
#include "net/url.h"

namespace quillon::deploy::doge {
namespace {

constexpr char kProduction[] = "https://api.dogecloud.com";
constexpr int64_t kSuccess = 200;
// Applies to each call separately: a deployment that lists, uploads and binds may therefore take
// up to 3 x 120 = 360 seconds.
constexpr std::chrono::seconds kCallLimit{120};
constexpr std::chrono::seconds kConnectLimit{30};

// The envelope {"code", "msg", "data"} of an answer: an error unless code is 200.
core::Status CheckCode(const core::Json& answer) {
  const auto code = answer.find("code");
  // The code has to be a JSON number. 200 and 200.0 both pass the comparison below, while the text
  // "200" is reported as not found.
  if (code == answer.end() || !code->is_number()) {
    return core::Fail("invalid response format: code not found");
  }
  if (code->get<double>() != kSuccess) {
    return core::Fail(core::Sprintf("DogeCloud API error: %s", MemberText(answer, "msg")));
  }
  return {};
}

// One call whose answer passed the code check.
core::Result<core::Json> Call(std::string_view access_key, std::string_view secret_key,
                              std::string_view path, const core::Json& body) {
  auto answer = DogeCloudAPI(access_key, secret_key, path, body);
  if (!answer) return core::Fail(core::Errorf("failed to call DogeCloud API: %w", answer.error()));
  if (auto ok = CheckCode(*answer); !ok) return core::Fail(ok.error());
  return answer;
}

// The answer's "data" object, after the code check.
core::Result<core::Json> CallForData(std::string_view access_key, std::string_view secret_key,
                                     std::string_view path, const core::Json& body) {
  auto answer = Call(access_key, secret_key, path, body);
  if (!answer) return core::Fail(answer.error());
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) {
    return core::Fail("invalid response format: data not found");
  }
  return *data;
}

// The id of the certificate listed with `note`, the last such entry deciding; 0 when none.
core::Result<double> FindCertificate(std::string_view access_key, std::string_view secret_key,
                                     const std::string& note) {
  auto data = CallForData(access_key, secret_key, "/cdn/cert/list.json", core::Json::object());
  if (!data) return core::Fail(data.error());
  const auto certs = data->find("certs");
  if (certs == data->end() || !certs->is_array()) {
    return core::Fail("invalid response format: certs not found");
  }
  double id = 0;
  for (const core::Json& cert : *certs) {
    if (!cert.is_object()) return core::Fail("invalid response format: cert item is not a map");
    // An entry without a text note gives nullopt, which never equals `note`, so it is skipped like
    // one with a different note.
    if (TextMember(cert, "note") != note) continue;
    const auto listed = cert.find("id");
    // A matching entry without a numeric id resets the result: matches with id 5 and then with no
    // id end at 0, and DeployCdn uploads again.
    id = listed != cert.end() && listed->is_number() ? listed->get<double>() : 0;
  }
  return id;
}

core::Result<double> Upload(std::string_view access_key, std::string_view secret_key,
                            const std::string& cert, const std::string& key,
                            const std::string& note) {
  auto data = CallForData(access_key, secret_key, "/cdn/cert/upload.json",
                          {{"cert", cert}, {"private", key}, {"note", note}});
  if (!data) return core::Fail(data.error());
  const auto id = data->find("id");
  if (id == data->end() || !id->is_number()) {
    return core::Fail("invalid response format: id not found");
  }
  // 0 is what FindCertificate returns for "none", so an upload answering with it is treated as
  // failed and never reaches the bind request.
  if (id->get<double>() == 0) return core::Fail("invalid response format: id is 0");
  return id->get<double>();
}

// The id as DogeCloud gave it: a whole number stays one in the bind request.
core::Json IdValue(double id) {
  // The round trip through int64_t detects a fraction: 1234.0 comes back equal and is sent as the
  // integer 1234, while 12.5 comes back as 12 and is sent as 12.5.
  if (id == static_cast<double>(static_cast<int64_t>(id))) return static_cast<int64_t>(id);
  return id;
}

}  // namespace

std::string ApiEndpoint() { return core::ServiceEndpoint("DOGE", kProduction); }

// Signs the path, a newline and the body with HMAC-SHA1 under the secret key. For
// "/cdn/cert/list.json" with body "{}" the signed text is that path, a line break and "{}"; the
// 20-byte digest becomes 40 hex digits after "TOKEN <access_key>:".
std::string Authorization(std::string_view access_key, std::string_view secret_key,
                          std::string_view path, std::string_view body) {
  const std::string signed_text = std::string(path) + "\n" + std::string(body);
  return "TOKEN " + std::string(access_key) + ":" +
         crypto::HexEncode(crypto::HmacSha1(secret_key, signed_text));
}

core::Result<core::Json> DogeCloudAPI(std::string_view access_key, std::string_view secret_key,
                                      std::string_view path, const core::Json& body,
                                      BodyMode mode) {
  auto endpoint = cloud::ParseEndpoint(ApiEndpoint());
  if (!endpoint) return core::Fail(endpoint.error());
  net::HttpRequest request{.method = "POST", .url = endpoint->base + std::string(path)};
  std::string content_type = "application/json";
  if (mode == BodyMode::kJson) {
    request.body = core::ToJson(body);
  } else {
    // Form mode sends only the text members of an object; numbers, booleans and nested values are
    // left out, and a body that is no object gives an empty form.
    std::vector<std::pair<std::string, std::string>> fields;
    if (body.is_object()) {
      for (const auto& [name, value] : body.items()) {
        if (value.is_string()) fields.emplace_back(name, value.get<std::string>());
      }
    }
    request.body = net::BuildQuery(fields);
    content_type = "application/x-www-form-urlencoded";
  }
  // Computed only once request.body is final, because the signature covers the exact bytes sent:
  // serializing again or editing the body afterwards would invalidate it. The path is signed
  // without the endpoint's base address.
  const std::string authorization = Authorization(access_key, secret_key, path, request.body);
  // The search runs from the end because the hex signature holds no colon, whereas the access key
  // in front of it might.
  core::RegisterSecret(authorization.substr(authorization.rfind(':') + 1));  // the signature
  request.headers = {{"Content-Type", content_type}, {"Authorization", authorization}};

  // A service that stops answering fails the deployment instead of holding up the run.
  const net::HttpClient client(net::HttpClientOptions{
      .timeout = kCallLimit,
      .connect_timeout = kConnectLimit,
  });
  auto response = client.Do(request);
  if (!response) return core::Fail(response.error());
  auto answer = core::ParseJson(response->body);
  if (!answer) return core::Fail(answer.error());
  // CheckCode and CallForData call find on the answer without testing its type; they rely on this
  // check.
  if (!answer->is_object()) {
    return core::Fail(
        core::Sprintf("json: cannot unmarshal %s into an object", answer->type_name()));
  }
  return std::move(*answer);
}

core::Status DeployCdn(TargetConfig& config) {
  const auto certificate = config.find("certificate");
  if (certificate == config.end() || !certificate->is_object()) {
    return core::Fail(kErrCertificateMissing);
  }
  // The credential record is read before the domain and the PEM texts are checked, so a bad record
  // is the error reported when several settings are wrong.
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  auto access = ReadAccessConfig(*provider_id);
  if (!access) return core::Fail(access.error());

  const auto domain = TextMember(config, "domain");
  if (!domain || domain->empty()) return core::Fail("domain is required and must be a string");
  const auto cert = TextMember(*certificate, "cert");
  // Empty texts are refused here, unlike in ReadCertificate, so nothing empty is hashed or
  // uploaded.
  if (!cert || cert->empty()) return core::Fail("cert is required and must be a string");
  const auto key = TextMember(*certificate, "key");
  if (!key || key->empty()) return core::Fail("key is required and must be a string");

  auto fingerprint = crypto::GetSHA256(*cert);
  if (!fingerprint) {
    return core::Fail(core::Errorf("failed to get SHA256 of cert: %w", fingerprint.error()));
  }
  // The note ties the listing to the certificate's content: deploying the same certificate again,
  // even to another domain, gives the same note and reuses the stored entry, while a renewed
  // certificate gets a new note and is uploaded.
  const std::string note = "quillon-" + *fingerprint;
  const std::string access_key = access->Get("access_key");
  const std::string secret_key = access->Get("secret_key");

  auto id = FindCertificate(access_key, secret_key, note);
  if (!id) return core::Fail(core::Errorf("failed to list certs from CDN: %w", id.error()));
  if (*id == 0) {
    // Reusing `id` lets the bind request below take the certificate from either source; past this
    // block it is neither an error nor 0.
    id = Upload(access_key, secret_key, *cert, *key, note);
    if (!id) return core::Fail(core::Errorf("failed to upload to CDN: %w", id.error()));
  }

  // Proof: the envelope's code 200 (Call's check); the answer has no result of its own.
  auto bound = Call(access_key, secret_key, "/cdn/cert/bind.json",
                    {{"id", IdValue(*id)}, {"domain", *domain}});
  if (!bound) {
    return core::Fail(core::Errorf("failed to bind cert to CDN: %w", bound.error()));
  }
  return {};
}

}  // namespace quillon::deploy::doge
