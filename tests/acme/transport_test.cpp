// Signed request transport: problem documents, the bad-nonce retry policy, signing and the
// User-Agent, against the stand-in server (which verifies each JWS, nonce and URL).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "acme/client.h"
#include "acme/problem.h"
#include "acme_test_support.h"
#include "cert_factory.h"
#include "fakes/acme_stub.h"

namespace quillon::acme {
namespace {

using quillon::testing::AcmeStub;
using testing::LogCapture;
using testing::NewKey;
using testing::ProblemReply;
using testing::StubClient;

TEST(ProblemText, AllParts) {
  ProblemDetails plain;
  plain.type = "urn:ietf:params:acme:error:malformed";
  plain.detail = "bad";
  plain.status = 400;
  EXPECT_EQ(plain.Text(), "acme: error: 400 :: urn:ietf:params:acme:error:malformed :: bad");

  ProblemDetails full = plain;
  full.method = "POST";
  full.url = "https://ca.test/new-order";
  full.instance = "https://ca.test/docs/1";
  full.sub_problems = {{"urn:ietf:params:acme:error:rejectedIdentifier", "no \"x\"", {"dns", "x"}},
                       {"urn:ietf:params:acme:error:caa", "caa says no", {"dns", "y"}}};
  EXPECT_EQ(full.Text(),
            "acme: error: 400 :: POST :: https://ca.test/new-order :: "
            "urn:ietf:params:acme:error:malformed :: bad, problem: "
            "\"urn:ietf:params:acme:error:rejectedIdentifier\" :: no \"x\", problem: "
            "\"urn:ietf:params:acme:error:caa\" :: caa says no, url: https://ca.test/docs/1");
}

TEST(Transport, ErrorAnswersBecomeProblems) {
  AcmeStub stub;
  auto client = StubClient(stub);
  const std::string url = stub.Url("/new-order");

  // 429 rateLimited: typed, carrying Retry-After, and not retried.
  stub.SetIntercept([](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    if (r.path != "/new-order") return std::nullopt;
    auto reply = ProblemReply(429, "rateLimited", "too many new orders");
    reply.headers.emplace_back("Retry-After", "120");
    return reply;
  });
  auto limited = client->GetCore().Orders().New({"a.test"});
  ASSERT_FALSE(limited);
  const auto* rate = limited.error().Find<RateLimitedError>();
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->retry_after, "120");
  EXPECT_EQ(limited.error().Message(),
            "acme: error: 429 :: POST :: " + url +
                " :: urn:ietf:params:acme:error:rateLimited :: too many new orders");
  EXPECT_EQ(stub.RequestsTo("/new-order").size(), 1u);

  // A document without "status" takes the HTTP status.
  stub.SetIntercept([](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    if (r.path != "/new-order") return std::nullopt;
    return ProblemReply(403, "unauthorized", "not yours");
  });
  auto refused = client->GetCore().Orders().New({"a.test"});
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().Find<ProblemDetails>(), nullptr);
  EXPECT_EQ(refused.error().Find<ProblemDetails>()->status, 403);
  EXPECT_EQ(refused.error().Find<RateLimitedError>(), nullptr);
  EXPECT_EQ(refused.error().Message(),
            "acme: error: 403 :: POST :: " + url +
                " :: urn:ietf:params:acme:error:unauthorized :: not yours");

  // A page that is not JSON ends the text.
  stub.SetIntercept([](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    if (r.path != "/new-order") return std::nullopt;
    return AcmeStub::Reply{
        .status = 502, .body = "<html>bad gateway</html>", .content_type = "text/html"};
  });
  auto page = client->GetCore().Orders().New({"a.test"});
  ASSERT_FALSE(page);
  EXPECT_THAT(page.error().Message(), ::testing::StartsWith("502 ::POST :: " + url + " :: "));
  EXPECT_THAT(page.error().Message(), ::testing::EndsWith(" :: <html>bad gateway</html>"));
  EXPECT_EQ(page.error().Find<ProblemDetails>(), nullptr);
}

TEST(Transport, NonceProblemByItsOwnStatusIsRetriedWithAFreshNonce) {
  AcmeStub stub;
  auto client = StubClient(stub);
  auto log = LogCapture::Install();
  int rejected = 0;
  stub.SetIntercept([&](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    if (r.path != "/new-order" || rejected++ > 0) return std::nullopt;
    // HTTP 403, but the document says 400 badNonce: the document decides.
    auto reply = ProblemReply(403, "badNonce", "stale");
    reply.body = core::Json{
        {"type", "urn:ietf:params:acme:error:badNonce"},
        {"detail", "stale"},
        {"status",
         400}}.dump();
    return reply;
  });
  auto order = client->GetCore().Orders().New({"a.test"});
  ASSERT_TRUE(order) << order.error().Message();
  const auto requests = stub.RequestsTo("/new-order");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].header["nonce"], requests[1].header["nonce"]);
  EXPECT_EQ(log->Count("[INFO] retry due to: acme: error: 400 :: POST :: " +
                       stub.Url("/new-order") + " :: urn:ietf:params:acme:error:badNonce :: stale"),
            1u);
}

TEST(Transport, BadNonceForeverGivesUpAfterTwentySeconds) {
  AcmeStub stub;
  auto client = StubClient(stub);
  auto log = LogCapture::Install();
  stub.options().reject_all_nonces = true;
  const auto start = std::chrono::steady_clock::now();
  auto order = client->GetCore().Orders().New({"a.test"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(order);
  EXPECT_NE(order.error().Find<NonceError>(), nullptr);
  EXPECT_GT(elapsed, std::chrono::seconds(12));
  EXPECT_LE(elapsed, std::chrono::seconds(21));
  // One retry line before each wait: one fewer than the attempts made.
  const std::size_t attempts = stub.RequestsTo("/new-order").size();
  EXPECT_GE(attempts, 6u);
  EXPECT_EQ(log->CountPrefix("[INFO] retry due to: acme: error: 400 :: POST :: "), attempts - 1);
}

struct KeyCase {
  const char* type;
  const char* alg;
};

TEST(Transport, EachKeyTypeSignsAndEveryRequestCarriesTheUserAgent) {
  for (const KeyCase& c :
       {KeyCase{"P256", "ES256"}, KeyCase{"P384", "ES384"}, KeyCase{"2048", "RS256"}}) {
    SCOPED_TRACE(c.type);
    AcmeStub stub;
    // The stub verifies every signature: registering and ordering prove the JWS right.
    auto client = StubClient(stub, NewKey(c.type), {}, "quillon/1.0");
    ASSERT_TRUE(client->GetCore().Orders().New({"a.test"}));
    const auto requests = stub.Requests();
    const auto account = stub.RequestsTo("/new-account");
    ASSERT_EQ(account.size(), 1u);
    EXPECT_EQ(account[0].header["alg"], c.alg);
    EXPECT_TRUE(account[0].header.contains("jwk"));
    const auto order = stub.RequestsTo("/new-order");
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0].header["kid"], account[0].account_url);
    EXPECT_FALSE(order[0].header.contains("jwk"));
    for (const auto& request : requests) {
      EXPECT_TRUE(std::regex_match(
          request.user_agent,
          std::regex(R"(quillon/1\.0 keldan-acme/4\.31\.0 \(release; linux; (amd64|arm64)\))")))
          << request.user_agent;
    }
  }
  EXPECT_TRUE(FormatUserAgent("").starts_with("keldan-acme/4.31.0 (release; "));
}

TEST(Transport, KeysWithoutAnAlgorithmCannotSign) {
  AcmeStub stub;
  for (auto* raw : {quillon::testing::MakeEcKey("P-521").release(),
                    quillon::testing::MakeEd25519Key().release()}) {
    net::HttpClientOptions http;
    http.proxy = "";
    Config config;
    config.ca_dir_url = stub.DirectoryUrl();
    config.user = std::make_shared<testing::TestHolder>("", crypto::PrivateKey(raw));
    config.http_client = std::make_shared<const net::HttpClient>(http);
    auto client = NewClient(&config);
    ASSERT_TRUE(client) << client.error().Message();
    auto registration = (*client)->Registration().Register(true);
    ASSERT_FALSE(registration);
    EXPECT_THAT(
        registration.error().Message(),
        ::testing::StartsWith("failed to post JWS message: failed to create jose signer: "));
  }
  EXPECT_TRUE(stub.RequestsTo("/new-account").empty());
}

}  // namespace
}  // namespace quillon::acme
