// The Volcengine client against the Volcengine DNS stand-in, which recomputes every signature
// from the request as received; and the stand-in's own refusals of unsigned and stale requests.
#include <gtest/gtest.h>
#include <httplib.h>

#include "cloud/volcengine/client.h"
#include "cloud/volcengine/signature.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "fakes/volcengine_dns.h"

namespace quillon::cloud::volcengine {
namespace {

// Sends requests to a Volcengine DNS server object and compares the answers, and what the server
// recorded, with what was sent. The first test goes through Client and depends on order: the
// record it creates is the one it then deletes. The second bypasses Client and signs raw posts
// itself, so that it can leave out or age single parts of a request. Both start from the same
// accepted key pair, and each test gets a new server.
class VolcengineClient : public ::testing::Test {
 protected:
  // The defaults are the pair the server accepts, so a test can replace just the secret or just
  // the key id and get the refusal for that part.
  Client NewClient(std::string access_key = "AKLT-volc-test",
                   std::string secret = "volc-test-secret") {
    auto client = Client::New({.scheme = "http",
                               .host = server_.Host(),
                               .region = "cn-north-1",
                               .service = "dns",
                               .version = "2018-08-01",
                               .access_key_id = std::move(access_key),
                               .secret_access_key = std::move(secret)});
    EXPECT_TRUE(client.has_value()) << client.error().Message();
    return std::move(*client);
  }
  // Reads the error code of a refusal. A false result means no HTTP response came back at all,
  // reported as "no answer" so that it can't pass for a service code. value() needs an Error
  // object, so the accepted request below is checked by its status instead.
  static std::string Code(const httplib::Result& result) {
    if (!result) return "no answer";
    return nlohmann::json::parse(result->body)["ResponseMetadata"]["Error"].value("Code", "");
  }

  fakes::VolcengineDnsServer server_{{}};
};

TEST_F(VolcengineClient, SignsWhatItSendsAndReadsTheEnvelope) {
  const int64_t zid = server_.AddZone("example.test");
  const Client client = NewClient();
  auto created = client.Call(
      "CreateRecord",
      {{"ZID", zid}, {"Host", "_acme-challenge"}, {"Type", "TXT"}, {"Value", "a b*+&=~/中"}});
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_EQ(created->at("RecordID"), server_.Records().at(0).id);
  EXPECT_EQ(server_.Records().at(0).value, "a b*+&=~/中");
  EXPECT_EQ(server_.Calls().at(0).region, "cn-north-1");

  // An action without a Result answers an empty object; extra query parameters are signed too.
  auto deleted = client.Send("POST", "DeleteRecord", {{"Note", "a b*"}},
                             {{"RecordID", server_.Records().at(0).id}});
  ASSERT_TRUE(deleted.has_value()) << deleted.error().Message();
  EXPECT_EQ(*deleted, core::Json::object());

  auto gone = client.Call("DeleteRecord", {{"RecordID", "nothing"}});
  ASSERT_FALSE(gone.has_value());
  const auto* refusal = gone.error().Find<ServiceError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(gone.error().Message(),
            "[status code 404] RecordNotFound: The record does not exist. "
            "(RequestId: " +
                refusal->request_id + ")");

  // A known key id with the wrong secret fails at the signature, while an unknown key id, tried
  // next, is refused as a key.
  EXPECT_EQ(NewClient("AKLT-volc-test", "not-the-secret")
                .Call("ListZones", core::Json::object())
                .error()
                .Find<ServiceError>()
                ->code,
            "SignatureDoesNotMatch");
  EXPECT_EQ(NewClient("AKLT-other")
                .Call("ListZones", core::Json::object())
                .error()
                .Find<ServiceError>()
                ->code,
            "InvalidAccessKey");
}

TEST_F(VolcengineClient, TheStandInRefusesUnsignedAndStaleRequests) {
  httplib::Client raw("http://" + server_.Host());
  const std::string target = "/?Action=ListZones&Version=2018-08-01";
  EXPECT_EQ(Code(raw.Post(target, "{}", "application/json")), "MissingAuthenticationToken");
  // This request is unsigned as well, yet the answer is about the version: the server checks
  // action and version before authentication.
  EXPECT_EQ(Code(raw.Post("/?Action=ListZones&Version=2020-01-01", "{}", "application/json")),
            "InvalidActionOrVersion");

  // Must equal what the server accepts, including region and service, because both go into the
  // credential scope.
  const Credential credential{"AKLT-volc-test", "volc-test-secret", "cn-north-1", "dns"};
  // Returns the two headers for a request to target signed at the given time. The other headers to
  // sign are a parameter so that the last case can omit the host. The query and the hash of "{}"
  // must match what is posted.
  const auto signed_at = [&](std::chrono::system_clock::time_point at,
                             std::vector<std::pair<std::string, std::string>> headers) {
    const std::string x_date = BasicUtcSeconds(at);
    SignedRequest request{.method = "POST", .path = "/"};
    request.query = {{"Action", "ListZones"}, {"Version", "2018-08-01"}};
    request.headers = {{"x-date", x_date}};
    request.headers.insert(request.headers.end(), headers.begin(), headers.end());
    request.hashed_payload = crypto::HexEncode(crypto::Sha256("{}"));
    return httplib::Headers{{"X-Date", x_date},
                            {"Authorization", Authorization(credential, x_date, request)}};
  };
  const auto now = std::chrono::system_clock::now();
  const std::pair<std::string, std::string> host{"host", server_.Host()};
  // The control: the same helper with the current time and the host signed is accepted, so the
  // refusals below come from their one change.
  auto fresh = raw.Post(target, signed_at(now, {host}), "{}", "application/json");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200) << fresh->body;
  // Signed correctly for an hour ago, with that same time in X-Date, so only the age is wrong.
  EXPECT_EQ(Code(raw.Post(target, signed_at(now - std::chrono::hours(1), {host}), "{}",
                          "application/json")),
            "InvalidTimestamp");
  EXPECT_EQ(Code(raw.Post(target, signed_at(now, {}), "{}", "application/json")),
            "InvalidAuthorization");  // the host left unsigned
}

}  // namespace
}  // namespace quillon::cloud::volcengine
