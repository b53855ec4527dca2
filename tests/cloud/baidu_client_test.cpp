// The Baidu client against the Baidu DNS stand-in, which recomputes every signature from the
// request as received; and the stand-in's own refusals of unsigned and stale requests.
#include <gtest/gtest.h>
#include <httplib.h>

#include "acme/scoped_env.h"
#include "cloud/baidu/client.h"
#include "cloud/baidu/signature.h"
#include "fakes/baidu_dns.h"

namespace quillon::cloud::baidu {
namespace {

// Sends requests to a local DNS server that checks their signatures, once through the client and
// once signed by hand. The fixture starts the server, adds one zone and points the endpoint
// variable at it, so that DnsEndpoint returns the local address. Tests using the client check that
// text survives signing and encoding in both directions and that refusals keep their code and
// request ID. The handmade requests vary the date and the signed headers, which shows that the
// server really checks them.
class BaiduClient : public ::testing::Test {
 protected:
  void SetUp() override { server_.AddZone("example.test"); }
  // The defaults are the key pair the server knows; a test passes another key or secret to provoke
  // a refusal.
  Client NewClient(std::string access_key = "bce-test-ak", std::string secret = "bce-test-sk") {
    auto client = Client::New({.endpoint = DnsEndpoint(),
                               .access_key_id = std::move(access_key),
                               .secret_access_key = std::move(secret)});
    EXPECT_TRUE(client.has_value()) << client.error().Message();
    return std::move(*client);
  }
  // The stand-in's code for a request sent by hand.
  static std::string Code(const httplib::Result& result) {
    // An answer without a code, such as a success, gives an empty string, while a failed
    // connection gives "no answer". The body has to be JSON.
    return result ? nlohmann::json::parse(result->body).value("code", "") : "no answer";
  }

  // Declared before env_, which needs the address of the running server; members are built in this
  // order and destroyed in reverse.
  fakes::BaiduDnsServer server_{{.max_keys = 1}};
  testing::ScopedEnv env_{{"QUILLON_ENDPOINT_BAIDU_DNS", server_.Url()}};
};

TEST_F(BaiduClient, SignsWhatItSendsAndReadsAnswersAndRefusals) {
  // Makes sure the override is in force before anything is sent, so that no request can leave for
  // the real service.
  ASSERT_EQ(DnsEndpoint(), server_.Url());
  const Client client = NewClient();
  // Blanks, "*", "+", "&" and non-ASCII text in the query and the body.
  const core::Json record = {{"rr", "_acme-challenge"}, {"type", "TXT"}, {"value", "a b*+&=~/中"}};
  auto added = client.Call("POST", "/v1/dns/zone/example.test/record",
                           {{"clientToken", "a b*+&=~/中"}}, record);
  ASSERT_TRUE(added.has_value()) << added.error().Message();
  EXPECT_EQ(*added, core::Json::object());  // the service answers without a body
  // The record and the query parameter are compared as the server decoded them. An encoding slip,
  // such as a blank turned into "+", would show here or as a signature mismatch.
  EXPECT_EQ(server_.Records().at(0).value, "a b*+&=~/中");
  EXPECT_EQ(server_.Calls().at(0).query.at("clientToken"), "a b*+&=~/中");

  auto listed = client.Call("GET", "/v1/dns/zone/example.test/record", {{"maxKeys", "1"}});
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  EXPECT_EQ(listed->at("records").at(0).at("rr"), "_acme-challenge");

  auto missing = client.Call("GET", "/v1/dns/zone/nowhere.test/record");
  ASSERT_FALSE(missing.has_value());
  const auto* refusal = missing.error().Find<ServiceError>();
  // The pointer is used below, so the test must stop here if the error holds no service record.
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->status, 404);
  // The request ID differs from run to run, so the expected text is put together from the one in
  // the refusal.
  EXPECT_EQ(missing.error().Message(),
            "[status code 404] NoSuchZone: The zone does not exist. "
            "(RequestId: " +
                refusal->request_id + ")");

  // A known key with the wrong secret fails on the signature; an unknown key, as below, is refused
  // under a code of its own.
  EXPECT_EQ(NewClient("bce-test-ak", "not-the-secret")
                .Call("GET", "/v1/dns/zone/example.test/record")
                .error()
                .Find<ServiceError>()
                ->code,
            "SignatureDoesNotMatch");
  EXPECT_EQ(NewClient("bce-other-ak")
                .Call("GET", "/v1/dns/zone/example.test/record")
                .error()
                .Find<ServiceError>()
                ->code,
            "InvalidAccessKeyId");
}

TEST_F(BaiduClient, PathsThatClimbAreRefusedBeforeSending) {
  const Client client = NewClient();
  // In order: a parent segment, a dot segment, an empty segment and a missing leading slash. Each
  // could be read differently by client and server, and the signature covers the path.
  for (const char* path :
       {"/v1/dns/zone/../record", "/v1/dns/zone/./record", "/v1//record", "v1/dns"}) {
    auto refused = client.Call("DELETE", path);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().Message(), std::string("invalid request path \"") + path + "\"");
  }
  // The refusals come from the client itself; nothing reached the server.
  EXPECT_TRUE(server_.Calls().empty());
  EXPECT_EQ(Client::New({.endpoint = "ftp://dns.test"}).error().Message(),
            "unsupported endpoint scheme \"ftp\"");
}

TEST_F(BaiduClient, TheStandInRefusesUnsignedAndStaleRequests) {
  // A plain HTTP client that adds no signature, so each header below is exactly what the test
  // chose.
  httplib::Client raw(server_.Url());
  EXPECT_EQ(Code(raw.Get("/v1/dns/zone/example.test/record")), "AccessDenied");
  EXPECT_EQ(Code(raw.Get("/v1/dns/zone/example.test/record", {{"Authorization", "bce-auth-v1/x"}})),
            "InvalidHTTPAuthHeader");

  // Well signed, but an hour old against a validity of half an hour.
  const auto then = std::chrono::system_clock::now() - std::chrono::hours(1);
  const std::string timestamp = IsoUtcSeconds(then);
  // Host and port without the scheme, which is what the HTTP client sends as its Host header. The
  // signed value must match that, or the signature would fail before the date is looked at.
  const std::string host = server_.Url().substr(std::string("http://").size());
  SignedRequest request{.method = "GET", .path = "/v1/dns/zone/example.test/record"};
  request.headers = {{"host", host}, {"x-bce-date", timestamp}};
  request.signed_headers = {"host", "x-bce-date"};
  const std::string authorization =
      Authorization("bce-test-ak", "bce-test-sk", timestamp, kDefaultExpirationSeconds, request);
  // Host is not passed because the HTTP client fills it in. The date must be sent as signed, since
  // the server recomputes the signature from what it receives.
  EXPECT_EQ(Code(raw.Get("/v1/dns/zone/example.test/record",
                         {{"Authorization", authorization}, {"x-bce-date", timestamp}})),
            "RequestExpired");

  // The same request signed now passes; with the host left unsigned it does not.
  const std::string now = IsoUtcSeconds(std::chrono::system_clock::now());
  // The new time goes in three places: the signed headers, the authorization string and the header
  // sent. If one kept the old time, they would no longer agree.
  request.headers = {{"host", host}, {"x-bce-date", now}};
  auto fresh = raw.Get("/v1/dns/zone/example.test/record",
                       {{"Authorization", Authorization("bce-test-ak", "bce-test-sk", now,
                                                        kDefaultExpirationSeconds, request)},
                        {"x-bce-date", now}});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200) << fresh->body;
  // Only the list of signed names changes. The answer is a malformed header, not a wrong
  // signature, so the server insists on host being in the list.
  request.signed_headers = {"x-bce-date"};
  EXPECT_EQ(Code(raw.Get("/v1/dns/zone/example.test/record",
                         {{"Authorization", Authorization("bce-test-ak", "bce-test-sk", now,
                                                          kDefaultExpirationSeconds, request)},
                          {"x-bce-date", now}})),
            "InvalidHTTPAuthHeader");
}

}  // namespace
}  // namespace quillon::cloud::baidu
