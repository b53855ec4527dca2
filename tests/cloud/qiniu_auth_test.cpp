// Qiniu's QBox management token against the examples the vendor's SDK test suites share, and the
// client's requests as the service receives them.
#include <gtest/gtest.h>

#include "cloud/qiniu/auth.h"
#include "cloud/qiniu/client.h"
#include "fakes/qiniu.h"

namespace quillon::cloud::qiniu {
namespace {

// Pins the output of QBoxToken and Sign for a fixed key pair, then sends real requests from a
// Client to a QiniuServer that counts the tokens it rejects. The first test works on strings
// alone. The second depends on call order: BadTokens() is read after a correctly signed call and
// again after one signed with another secret, so its count tells the two kinds of refusal apart.
constexpr char kAk[] = "abcdefghklmnopq";
constexpr char kSk[] = "1234567890";

TEST(QiniuAuth, ReproducesThePublishedTokens) {
  struct Case {
    std::string url, content_type, body, token;
  };
  for (const Case& c : std::vector<Case>{
           // A JSON (or untyped) body is not signed; the query is.
           {"http://www.qiniu.com?go=1", "", "test",
            "abcdefghklmnopq:cFyRVoWrE3IugPIMP5YJFTO-O-Y="},
           {"http://www.qiniu.com?go=1", "application/json", "test",
            "abcdefghklmnopq:cFyRVoWrE3IugPIMP5YJFTO-O-Y="},
           // A form body is.
           {"http://www.qiniu.com?go=1", "application/x-www-form-urlencoded", "test",
            "abcdefghklmnopq:svWRNcacOE-YMsc70nuIYdaa1e4="},
           {"https://api.qiniu.com/domain/cdn.example.com/sslize", "application/json",
            R"({"certid":"x"})", "abcdefghklmnopq:oRyjAInVPaZHn3nZI9L0HXS2Hmw="},
       }) {
    const auto token = QBoxToken(kAk, kSk, c.url, c.content_type, c.body);
    ASSERT_TRUE(token) << c.url;
    EXPECT_EQ(*token, c.token) << c.url << " " << c.content_type;
  }
  // Sign takes the bytes to sign as they are, with no URL or content type, and prefixes the access
  // key and a colon.
  EXPECT_EQ(Sign(kAk, kSk, "test"), "abcdefghklmnopq:mSNBTR7uS2crJsyFr2Amwv1LaYg=");
  EXPECT_FALSE(QBoxToken(kAk, kSk, "not a url", "", ""));
}

TEST(QiniuClient, ServiceAcceptsTheTokenAndRefusalsCarryTheServiceError) {
  fakes::QiniuServer server;
  server.AddCdnDomain("cdn.example.test");
  auto client = Client::New({.endpoint = server.Url(),
                             .access_key = "qiniu-access-key",
                             .secret_key = "qiniu-secret-key"});
  ASSERT_TRUE(client);
  // The certificate is unknown to the server, so this call fails after its token was accepted:
  // status 400 with BadTokens() still 0.
  auto refused = client->Call("PUT", "/domain/cdn.example.test/sslize", {{"certid", "nope"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(server.BadTokens(), 0);
  EXPECT_EQ(refused.error().Message(),
            "[status code 400] 400: no such certificate (RequestId: qiniu-req-1)");
  const auto* detail = refused.error().Find<ServiceError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->status, 400);

  // Same access key, different secret: only the signature can mismatch, which raises the count
  // from 0 to 1.
  auto wrong = Client::New(
      {.endpoint = server.Url(), .access_key = "qiniu-access-key", .secret_key = "other"});
  auto unauthorised = wrong->Call("POST", "/sslcert", {{"pri", "k"}, {"ca", "c"}});
  ASSERT_FALSE(unauthorised);
  EXPECT_EQ(server.BadTokens(), 1);
  EXPECT_EQ(unauthorised.error().Message(),
            "[status code 401] 401: bad token (RequestId: qiniu-req-1)");
}

}  // namespace
}  // namespace quillon::cloud::qiniu
