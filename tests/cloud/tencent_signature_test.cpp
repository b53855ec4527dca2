// Tencent Cloud API 3.0 (TC3-HMAC-SHA256) against the vendor's published examples, and the client
// against the DNSPod stand-in, which recomputes each signature from the request as received.
#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "cloud/tencent/client.h"
#include "cloud/tencent/signature.h"
#include "fakes/dnspod.h"
#include "fakes/teo.h"

namespace quillon::cloud::tencent {
namespace {

// The signature documentation's DescribeInstances example: the body is these exact bytes (the
// "\u672a..." is backslash-u text), signed at 1551113065, which is 2019-02-25 in UTC although
// already 2019-02-26 in Beijing.
constexpr int64_t kTimestamp = 1551113065;
constexpr char kSecretId[] = "AKQXu4ujftB4fLGJOee93XAohUXv9MFCBPQF";
constexpr char kSecretKey[] = "Gu4r6hREGApq02yv19foEAPJ2RIWQRRG";
constexpr char kBody[] =
    R"({"Limit": 1, "Filters": [{"Values": ["\u672a\u547d\u540d"], "Name": "instance-name"}]})";

// Sets only headers and payload. The method, path and empty query in the expected canonical
// request ("POST", "/", "") come from the defaults of Tc3Request.
Tc3Request DocumentedRequest() {
  Tc3Request request;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"},
                     {"Host", "cvm.tencentcloudapi.com"}};
  request.payload = kBody;
  return request;
}

TEST(Tc3Signature, ReproducesThePublishedExample) {
  const Tc3Request request = DocumentedRequest();
  // Each stage is compared separately before the whole header, so a failure points at the first
  // step that went wrong rather than only at a different final signature.
  const std::string canonical = Tc3CanonicalRequest(request);
  EXPECT_EQ(canonical,
            "POST\n/\n\ncontent-type:application/json; charset=utf-8\n"
            "host:cvm.tencentcloudapi.com\n\ncontent-type;host\n"
            "35e9c5b0e3ae67532d3c9f17ead6c90222632e5b1ff7f6e89887f1398934f064");
  // The last line here is the SHA-256 of the canonical request (5ffe6a04...), not the payload hash
  // that ends the canonical request itself (35e9c5b0...). The scope line takes its date from the
  // timestamp, in UTC.
  const std::string to_sign = Tc3StringToSign(kTimestamp, "cvm", canonical);
  EXPECT_EQ(to_sign,
            "TC3-HMAC-SHA256\n1551113065\n2019-02-25/cvm/tc3_request\n"
            "5ffe6a04c0664d6b969fab9a13bdab201d63ee709638e2749d62a09ca18d7031");
  // The timestamp and service are passed again although to_sign contains them, because the signing
  // key is derived from the date and service as well as the secret.
  EXPECT_EQ(Tc3Signature(kSecretKey, kTimestamp, "cvm", to_sign),
            "72e494ea809ad7a8c8f7a4507b9bddcbaa8e581f516e8da2f66e2c5a96525168");
  // Runs the three stages above in one call, so it must end in the same signature, 72e494ea....
  EXPECT_EQ(Tc3Authorization(kSecretId, kSecretKey, "cvm", kTimestamp, request),
            "TC3-HMAC-SHA256 Credential=AKKNm5dvagJ4bHFUHxj68BXvbSIe6QUUQFXR/3409-33-68/dkc/"
            "tc3_request, SignedHeaders=content-type;host, "
            "Signature=72e494ea809ad7a8c8f7a4507b9bddcbaa8e581f516e8da2f66e2c5a96525168");
}

// The current documentation also signs x-tc-action, with its value lower-cased. The hash of the
// canonical request is published; the signature is a regression vector computed from it.
TEST(Tc3Signature, SignsTheActionLowerCased) {
  Tc3Request request = DocumentedRequest();
  // The padding and capitals are deliberate: " DescribeInstances " has to come out as
  // "describeinstances", trimmed and lower-cased, under a lower-cased header name.
  request.headers.emplace_back("X-TC-Action", " DescribeInstances ");
  const std::string canonical = Tc3CanonicalRequest(request);
  // The match runs from the action header through the blank line to the signed header list, so it
  // also fixes the order: x-tc-action comes last in both places.
  EXPECT_NE(canonical.find("\nx-tc-action:describeinstances\n\ncontent-type;host;x-tc-action\n"),
            std::string::npos)
      << canonical;
  const std::string to_sign = Tc3StringToSign(kTimestamp, "cvm", canonical);
  EXPECT_TRUE(
      to_sign.ends_with("\n7019a55be8395899b900fb5564e4200d984910f34794a27cb3fb7d10ff6a1e84"));
  EXPECT_EQ(Tc3Signature(kSecretKey, kTimestamp, "cvm", to_sign),
            "644be983de9a8a3f00db8eadaba61467c3b429e2215758ba897b738ca469fd26");
}

class TencentClient : public ::testing::Test {
 protected:
  Client NewClient(std::string secret_key = "dnspod-test-secret") {
    auto client = Client::New({.endpoint = DnspodEndpoint(),
                               .service = "dnspod",
                               .version = "2021-03-23",
                               .secret_id = "AKID-dnspod-test-id",
                               .secret_key = std::move(secret_key)});
    EXPECT_TRUE(client.has_value()) << client.error().Message();
    return std::move(*client);
  }

  // A page size of 2 makes five domains take three requests in the paging test. This member has to
  // stay above env_, whose initialiser reads its URL; members are destroyed in reverse, so env_
  // goes first.
  fakes::DnspodServer dnspod_{{.max_page_size = 2}};
  testing::ScopedEnv env_{{"QUILLON_ENDPOINT_DNSPOD", dnspod_.Url()}};
};

// What the service sees: a signature it can recompute over the JSON body, the headers it wants,
// and parameters of the documented types (Unicode and JSON-special characters included).
TEST_F(TencentClient, SignsWhatItSendsAndReturnsTheResponseObject) {
  // Stops the test before anything is sent if the override is not in effect, since the endpoint
  // would otherwise be the vendor's real host.
  ASSERT_EQ(DnspodEndpoint(), dnspod_.Url());
  // The second argument is the punycode form of the same name. The returned id is sent along with
  // the name, as a JSON number.
  const auto domain = dnspod_.AddDomain("例子.test", "xn--fsqu00a.test");
  auto created = NewClient().Call("CreateRecord", {{"Domain", "例子.test"},
                                                   {"DomainId", domain.id},
                                                   {"SubDomain", "_acme-challenge"},
                                                   {"RecordType", "TXT"},
                                                   {"RecordLine", "默认"},
                                                   {"Value", "a b*+&=<>\"\\/中"},
                                                   {"TTL", 600}});
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_TRUE(created->at("RecordId").is_number_integer());
  EXPECT_FALSE(created->value("RequestId", "").empty());
  ASSERT_EQ(dnspod_.Records().size(), 1u);
  // Quotes, the backslash and non-ASCII text must survive JSON encoding unchanged, and the
  // signature must cover the same bytes that are sent.
  EXPECT_EQ(dnspod_.Records()[0].value, "a b*+&=<>\"\\/中");
  const auto call = dnspod_.Calls().back();
  EXPECT_EQ(call.language, "zh-CN");
  EXPECT_EQ(call.region, "");  // DNSPod needs none, so none is sent
}

// Refusals keep the service's code and message inspectable, so callers can tell them apart.
TEST_F(TencentClient, RefusalsAreTypedErrors) {
  const auto domain = dnspod_.AddDomain("example.test");
  // The domain exists but has no record under this subdomain, so the refusal is about missing
  // records and not about an unknown domain.
  auto empty = NewClient().Call(
      "DescribeRecordList",
      {{"Domain", "example.test"}, {"DomainId", domain.id}, {"Subdomain", "nothing-here"}});
  ASSERT_FALSE(empty.has_value());
  const auto* refusal = empty.error().Find<ServiceError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->code, "ResourceNotFound.NoDataOfRecord");
  // Refusals arrive with HTTP status 200; the error is in the body, so the status alone can't tell
  // success from failure.
  EXPECT_EQ(refusal->status, 200);
  EXPECT_EQ(empty.error().Message(),
            "DescribeRecordList: ResourceNotFound.NoDataOfRecord: 记录列表为空。 (RequestId: " +
                refusal->request_id + ")");

  auto wrong = NewClient("not-the-secret").Call("DescribeDomainList", {});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Find<ServiceError>()->code, "AuthFailure.SignatureFailure");
  // The error text must not reveal the secret key, as messages like this tend to end up in logs.
  EXPECT_EQ(wrong.error().Message().find("not-the-secret"), std::string::npos);

  // A parameter of the wrong JSON type is refused as the service does.
  auto typed = NewClient().Call("DescribeDomainList", {{"Offset", "0"}});
  EXPECT_EQ(typed.error().Find<ServiceError>()->code, "InvalidParameter");
}

TEST_F(TencentClient, PagesUntilTheTotalIsReached) {
  for (const char* name : {"a.test", "b.test", "c.test", "d.test", "e.test"}) {
    dnspod_.AddDomain(name);
  }
  // The caller gives no offset: CallPages adds it, gathers the rows found at the first JSON
  // pointer and compares them with the total at the second.
  auto rows = NewClient().CallPages("DescribeDomainList", {{"Type", "ALL"}}, "/DomainList",
                                    "/DomainCountInfo/AllTotal");
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  std::vector<std::string> names;
  for (const auto& row : *rows) names.push_back(row.at("Name"));
  EXPECT_EQ(names, (std::vector<std::string>{"a.test", "b.test", "c.test", "d.test", "e.test"}));
  std::vector<int64_t> offsets;
  for (const auto& call : dnspod_.Calls()) {
    offsets.push_back(call.params.at("Offset"));
    EXPECT_EQ(call.params.at("Type"), "ALL");
  }
  // With five rows in pages of two, the requests start at 0, 2 and 4 and return 2, 2 and 1 rows.
  // The total is then reached, so no fourth request is made.
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 2, 4}));
}

// The stand-in refuses what the service refuses, with the documented codes: requests signed by
// hand here, each with one fault.
TEST_F(TencentClient, StandInRefusesFaultyRequests) {
  // One row is one request. The last row has no fault and serves as the control: it shows that the
  // hand-built request is otherwise acceptable, so each refusal comes from the fault its row
  // names.
  struct Case {
    const char* name;
    int64_t skew;         // seconds added to the current time
    const char* service;  // in the credential scope
    bool sign_host;
    bool send_timestamp;
    const char* code;  // "": accepted
  };
  const std::vector<Case> cases = {
      {"stale timestamp", -301, "dnspod", true, true, "AuthFailure.SignatureExpire"},
      {"future timestamp", 400, "dnspod", true, true, "AuthFailure.SignatureExpire"},
      {"missing timestamp", 0, "dnspod", true, false, "MissingParameter"},
      {"scope of another service", 0, "cvm", true, true, "AuthFailure.SignatureFailure"},
      {"host not signed", 0, "dnspod", false, true, "AuthFailure.InvalidAuthorization"},
      {"well formed", 0, "dnspod", true, true, ""},
  };
  const std::string url = dnspod_.Url() + "/";
  const std::string host = url.substr(7, url.size() - 8);  // "http://" ... "/"
  const net::HttpClient http({});
  for (const Case& c : cases) {
    // The skew goes in before signing, so the signature and X-TC-Timestamp agree and only the age
    // of the request is wrong. At -301 it is just over five minutes old.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        c.skew;
    // Holds what gets signed, apart from the request that gets sent. The payload and header values
    // must be equal in both, or the signature would fail for a reason the row doesn't name.
    Tc3Request signed_part{.payload = "{}"};
    signed_part.headers = {{"content-type", "application/json; charset=utf-8"},
                           {"x-tc-action", "DescribeDomainList"}};
    // When this is skipped the Host header is still sent below; it is only absent from the signed
    // headers.
    if (c.sign_host) signed_part.headers.emplace_back("host", host);
    net::HttpRequest request{.method = "POST", .url = url, .body = "{}"};
    request.headers = {
        {"Content-Type", "application/json; charset=utf-8"},
        {"Host", host},
        {"X-TC-Action", "DescribeDomainList"},
        {"X-TC-Version", "2021-03-23"},
        {"Authorization", Tc3Authorization("AKID-dnspod-test-id", "dnspod-test-secret", c.service,
                                           now, signed_part)}};
    // Without this header the signature is still computed from now, so the missing timestamp is
    // the only fault.
    if (c.send_timestamp) request.headers.emplace_back("X-TC-Timestamp", std::to_string(now));
    auto response = http.Do(request);
    ASSERT_TRUE(response.has_value()) << c.name;
    EXPECT_EQ(response->status, 200) << c.name;
    const auto answer = nlohmann::json::parse(response->body).at("Response");
    // An accepted answer has no Error object, so the lookups fall back to an empty object and then
    // to "", which is the code of the well-formed row.
    EXPECT_EQ(answer.value("Error", nlohmann::json::object()).value("Code", ""), c.code)
        << c.name << ": " << response->body;
  }
}

TEST(TencentEndpoints, DefaultToTheVendorHosts) {
  // Both variables are cleared so that an override in the environment running the tests can't
  // change the defaults checked here.
  testing::ScopedEnv env;
  env.Unset("QUILLON_ENDPOINT_DNSPOD");
  env.Unset("QUILLON_ENDPOINT_TEO");
  EXPECT_EQ(DnspodEndpoint(), "https://dnspod.tencentcloudapi.com");
  EXPECT_EQ(TeoEndpoint(), "https://teo.tencentcloudapi.com");
  // The scheme is refused when the client is built, before any request; the error names it even
  // though the credentials are empty too.
  EXPECT_EQ(Client::New({.endpoint = "ftp://dnspod.test"}).error().Message(),
            "unsupported endpoint scheme \"ftp\"");
}

}  // namespace
}  // namespace quillon::cloud::tencent
