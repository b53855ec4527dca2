// Huawei Cloud's SDK-HMAC-SHA256 signature against the published example of the vendor's signing
// guide, and the signed client against the DNS stand-in, which recomputes every signature from
// the request as it received it.
#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "cloud/huawei/client.h"
#include "cloud/huawei/regions.h"
#include "cloud/huawei/signature.h"
#include "fakes/huawei_dns.h"

namespace quillon::cloud::huawei {
namespace {

// Checks Huawei request signing in two ways: by known answers for each stage, from canonical
// request to Authorization value, and by sending signed requests to a local DNS server that
// verifies them. Region checks and the endpoint override are tested on their own. The client tests
// cover text that needs encoding, the two shapes of error body, and failures to build a client or
// to connect. A helper of the fixture signs by hand, so that the headers signed can differ from
// the headers sent.
TEST(HuaweiSignature, ReproducesThePublishedExample) {
  const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  SignedRequest request{.method = "GET", .path = "/v1/77b6a44cba5143ab91d13ab9a8ff44fd/vpcs"};
  // Given out of order; the canonical query is sorted, so limit comes before marker.
  request.query = {{"marker", "13551d6b-755d-4757-b956-536f674975c0"}, {"limit", "2"}};
  // Names in mixed case and a padded value: signing lower-cases and trims them.
  request.headers = {{"X-Sdk-Date", "20191115T033655Z"},
                     {"Host", " service.region.example.com"},
                     {"Content-Type", "application/json"}};
  // Set by the caller, as Authorization takes the hash from the request. This is the hash of an
  // empty body, and it closes the canonical request.
  request.hashed_payload = empty_hash;

  const std::string canonical = CanonicalRequest(request);
  // The path gains a final slash that the request itself does not have. The blank line before the
  // signed names ends the header block.
  EXPECT_EQ(canonical,
            "GET\n/v1/77b6a44cba5143ab91d13ab9a8ff44fd/vpcs/\nlimit=2&marker=13551d6b-755d-4757-"
            "b956-536f674975c0\ncontent-type:application/json\nhost:service.region.example.com\nx-"
            "sdk-date:20191115T033655Z\n\ncontent-type;host;x-sdk-date\n" +
                empty_hash);
  // The last line is the hex SHA-256 of the canonical request, so a change anywhere in that text
  // shows up here.
  EXPECT_EQ(StringToSign(canonical, "20191115T033655Z"),
            "SDK-HMAC-SHA256\n20191115T033655Z\n"
            "b25362e603ee30f4f25e7858e8a7160fd36e803bb2dfe206278659d71a9bcd7a");
  // No date is passed: it is taken from the X-Sdk-Date header, which must therefore be in the
  // request before this call.
  EXPECT_EQ(
      Authorization("QTWAOYTTINDUT2QVKYUC", "MFxdbW42ct6zbjS7Tjr6IzgeaEOLxesnRLzcImAo", request),
      "SDK-HMAC-SHA256 Access=QTWAOYTTINDUT2QVKYUC, SignedHeaders=content-type;host;x-sdk-"
      "date, Signature=7be6668032f70418fcc22abc52071e57aff61b84a1d2381bb430d6870f4f6ebe");
}

TEST(HuaweiSignature, CanonicalUriEncodesSegmentsAndEndsInASlash) {
  // The slash is added only where it is missing, so "/v2/zones" and "/v2/zones/" sign alike and
  // the root stays a single slash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v2/zones", "/v2/zones/"},
      {"/v2/zones/", "/v2/zones/"},
      {"", "/"},
      {"/", "/"},
      {"/v2/a b/中*", "/v2/a%20b/%E4%B8%AD%2A/"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(CanonicalUri(path), uri) << path;
  // EncodePath escapes in the same way but adds no slash, unlike the form used for signing.
  EXPECT_EQ(EncodePath("/v2/a b"), "/v2/a%20b");
  // The seconds are 3 h 30 min 15 s past midnight UTC on 15 November 2019, written in the compact
  // form without separators.
  EXPECT_EQ(SdkDate(std::chrono::system_clock::time_point(std::chrono::seconds(1573788615))),
            "20191115T033015Z");
}

TEST(HuaweiRegions, KnowsTheDnsRegionsAndTheOverride) {
  // A region name becomes part of the host name, so it is checked against a list first.
  EXPECT_TRUE(CheckRegion(DnsRegions(), "cn-north-1").has_value());
  EXPECT_TRUE(CheckRegion(DnsRegions(), "ap-southeast-3").has_value());
  // The match is exact: an empty name, an unlisted one, a listed one in capitals, and one with a
  // dot and a slash that would change the host are all refused.
  for (const char* bad : {"", "cn-north-99", "CN-NORTH-1", "evil.example/x"}) {
    auto checked = CheckRegion(DnsRegions(), bad);
    ASSERT_FALSE(checked.has_value()) << bad;
    EXPECT_EQ(checked.error().Message(), "unknown region \"" + std::string(bad) + "\"");
  }
  testing::ScopedEnv env;
  // An override already set where the tests run would spoil the next expectation, so it is removed
  // first.
  env.Unset("QUILLON_ENDPOINT_HUAWEI_DNS");
  EXPECT_EQ(DnsEndpoint("cn-north-4"), "https://dns.cn-north-4.myhuaweicloud.com");
  env.Set("QUILLON_ENDPOINT_HUAWEI_DNS", "http://127.0.0.1:9");
  // The override is looked up at each call and returned as it is; the region no longer plays a
  // part, as the next line shows with another one.
  EXPECT_EQ(DnsEndpoint("cn-north-4"), "http://127.0.0.1:9");
  EXPECT_EQ(DnsEndpoint("cn-south-1"), "http://127.0.0.1:9");
}

// Holds one server per test and two ways to reach it: client options with the key pair the server
// knows, and a handmade request for cases the client would not produce.
class HuaweiClient : public ::testing::Test {
 protected:
  // Another secret leaves the access key valid, so the refusal is about the signature.
  ClientOptions Options(std::string secret = "huawei-dns-test-secret") const {
    return {.endpoint = server_.Url(),
            .access_key = "HWTESTACCESSKEY00001",
            .secret_key = std::move(secret)};
  }
  // A request signed by hand at `sdk_date`, with `headers` signed; sent as it is.
  net::HttpResponse SendSigned(std::string sdk_date, HeaderFields headers) const {
    // The host and port alone, in the form the Host header carries.
    const std::string host = server_.Url().substr(std::string("http://").size());
    SignedRequest request{.method = "GET", .path = "/v2/zones"};
    request.hashed_payload = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // Only these headers are signed. They are kept apart from the ones sent below, so a test can
    // leave one out of the signature while it still goes over the wire.
    request.headers = std::move(headers);
    net::HttpRequest http{.url = server_.Url() + "/v2/zones"};
    // Both headers go out in each case, whatever was signed, so a refusal can only come from the
    // signature or the date.
    http.headers = {{"Host", host}, {"X-Sdk-Date", sdk_date}};
    http.headers.emplace_back(
        "Authorization", Authorization("HWTESTACCESSKEY00001", "huawei-dns-test-secret", request));
    auto response = net::HttpClient({}).Do(http);
    EXPECT_TRUE(response.has_value());
    // A failed connection has been reported above; the empty response lets the caller's own checks
    // fail instead of reading a missing value.
    return response.value_or(net::HttpResponse{});
  }

  // Lists are cut at two entries, which is also the limit asked for in the list call below.
  fakes::HuaweiDnsServer server_{{.max_page_size = 2}};
};

TEST_F(HuaweiClient, SignsWhatItSends) {
  const auto zone = server_.AddZone("例子.test");
  auto client = Client::New(Options());
  ASSERT_TRUE(client.has_value()) << client.error().Message();

  // Unicode, quotes, blanks and "&" in the JSON body; the query in the URL.
  const core::Json set = {{"name", "_acme-challenge.例子.test."},
                          {"type", "TXT"},
                          {"ttl", 300},
                          {"description", "a b & \"c\" <中>"},
                          {"records", {"\"v a&l\""}}};
  // The signature covers a hash of the body, so the JSON text that is hashed must be the very text
  // that is sent.
  auto created = client->Call({.operation = "CreateRecordSet",
                               .method = "POST",
                               .path = "/v2/zones/" + zone.id + "/recordsets",
                               .body = set});
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_EQ(created->value("status", ""), "PENDING_CREATE");
  ASSERT_EQ(server_.RecordSets().size(), 1u);
  // Compared as the server parsed it, which shows that quotes, "&" and non-ASCII text arrive
  // intact.
  EXPECT_EQ(server_.RecordSets()[0].description, "a b & \"c\" <中>");

  // No method is given, and the call reads; the operation name serves to label errors.
  auto listed = client->Call({.operation = "ListRecordSetsByZone",
                              .path = "/v2/zones/" + zone.id + "/recordsets",
                              .query = {{"name", "_acme-challenge.例子.test."}, {"limit", "2"}}});
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  EXPECT_EQ(listed->at("recordsets").size(), 1u);
  // The server sees the decoded name, so the query was escaped once, not twice.
  EXPECT_EQ(server_.Calls().back().Query("name"), "_acme-challenge.例子.test.");
}

TEST_F(HuaweiClient, RefusalsKeepTheServiceRecord) {
  const auto zone = server_.AddZone("example.test");
  // The service's own refusal ({"code","message"}), request id from the header.
  auto missing = Client::New(Options())->Call(
      {.operation = "ShowRecordSet", .path = "/v2/zones/" + zone.id + "/recordsets/nope"});
  ASSERT_FALSE(missing.has_value());
  const auto* refusal = missing.error().Find<ServiceError>();
  // Ends the test if the error carries no service record, as the pointer is used from here on.
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->status, 404);
  EXPECT_EQ(refusal->code, "DNS.0004");
  EXPECT_FALSE(refusal->request_id.empty());
  // The ID is new for each answer, so the expected message is built from the one received.
  EXPECT_EQ(missing.error().Message(),
            "ShowRecordSet: [status code 404] DNS.0004: The record set does not exist. (request "
            "id: " +
                refusal->request_id + ")");

  // The gateway's refusal of a wrong secret ({"error_code","error_msg","request_id"}).
  auto refused = Client::New(Options("not-the-secret"))
                     ->Call({.operation = "ListPublicZones", .path = "/v2/zones"});
  ASSERT_FALSE(refused.has_value());
  // Only the start is compared because the request ID that follows varies. Both shapes of error
  // body end up in the same message layout.
  EXPECT_TRUE(refused.error().Message().starts_with(
      "ListPublicZones: [status code 401] APIGW.0301: Incorrect IAM authentication information: "
      "verify aksk signature fail (request id: "))
      << refused.error().Message();
  // The message may end up in logs, so the secret must not be in it.
  EXPECT_EQ(refused.error().Message().find("not-the-secret"), std::string::npos);
}

TEST_F(HuaweiClient, TheStandInRefusesStaleUnsignedAndMissingDates) {
  const std::string now = SdkDate(std::chrono::system_clock::now());
  // Twenty minutes is more than the server's allowed age, while the signature itself is correct
  // for that date.
  const std::string stale = SdkDate(std::chrono::system_clock::now() - std::chrono::minutes(20));
  const std::string host = server_.Url().substr(std::string("http://").size());
  struct Case {
    const char* name;
    // Sent as X-Sdk-Date in each case, even when signed_headers leaves it out.
    std::string date;
    HeaderFields signed_headers;
    std::string message_tail;  // "" : accepted
  };
  // The first row is the control: it shows that the handmade request is accepted, so the other
  // refusals come from the one thing each row changes.
  const std::vector<Case> cases = {
      {"well signed", now, {{"Host", host}, {"X-Sdk-Date", now}}, ""},
      {"stale", stale, {{"Host", host}, {"X-Sdk-Date", stale}}, "request time expired"},
      {"date unsigned", now, {{"Host", host}}, "x-sdk-date not signed"},
      {"host unsigned", now, {{"X-Sdk-Date", now}}, "host not signed"},
  };
  for (const Case& c : cases) {
    const auto response = SendSigned(c.date, c.signed_headers);
    // An accepted request has no error body to look at, so the loop goes on to the next row.
    if (c.message_tail.empty()) {
      EXPECT_EQ(response.status, 200) << c.name << response.body;
      continue;
    }
    EXPECT_EQ(response.status, 401) << c.name;
    const auto body = core::ParseJson(response.body);
    ASSERT_TRUE(body.has_value()) << c.name;
    EXPECT_EQ(body->value("error_code", ""), "APIGW.0301") << c.name;
    // The code is the same for the three refusals; only the end of the message tells them apart.
    EXPECT_EQ(body->value("error_msg", ""),
              "Incorrect IAM authentication information: " + c.message_tail)
        << c.name;
  }
}

TEST(HuaweiClientSetup, EndpointAndTransportFailures) {
  // The scheme is checked when the client is built, before there is any call to make.
  EXPECT_EQ(Client::New({.endpoint = "ftp://dns.test"}).error().Message(),
            "unsupported endpoint scheme \"ftp\"");
  std::string url;
  {
    // Started only to obtain an address. The server is destroyed at the end of the block, so
    // nothing listens there when the client connects; the address is kept in the outer variable.
    fakes::HuaweiDnsServer gone({});
    url = gone.Url();
  }
  // Building the client works without keys and without a connection; the failure comes from the
  // call.
  auto failed =
      Client::New({.endpoint = url})->Call({.operation = "ListPublicZones", .path = "/v2/zones"});
  ASSERT_FALSE(failed.has_value());
  // The message names the operation, the method and the full URL. What follows depends on the
  // system's connection error, so it is left out of the comparison.
  EXPECT_TRUE(failed.error().Message().starts_with("ListPublicZones: Get \"" + url + "/v2/zones"))
      << failed.error().Message();
}

}  // namespace
}  // namespace quillon::cloud::huawei
