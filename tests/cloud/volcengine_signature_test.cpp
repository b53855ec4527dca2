// Volcengine's HMAC-SHA256 signature against the vendor's published known-answer examples.
#include <gtest/gtest.h>

#include "cloud/volcengine/signature.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::volcengine {
namespace {

// The "签名方法" examples: the billing service, signed headers host and x-date.
const Credential kCredential{
    "AKLTYWViMTVmZGYzM2E0NDI5Mzk2MDZjNjFmMjc2MjRjMzg",
    "WkRZeE1EQmxPVGhsWWpWak5HVmtNbUUxTXpZeU9UVXlOMlE1TmpZeVlqTQ==", "cn-beijing", "billing"};
// The first eight characters, 20250329, are the date used in the credential scope and in the first
// step of the key chain.
constexpr char kXDate[] = "20250329T180937Z";

// Builds an example request with query and headers deliberately out of canonical order: Version
// before Action, X-Date before Host. The expected text has Action first and host first, with
// header names lower-cased, so sorting is tested too.
SignedRequest Published(std::string method, std::string action, std::string_view body) {
  SignedRequest request{.method = std::move(method), .path = "/"};
  request.query = {{"Version", "2022-01-01"}, {"Action", std::move(action)}};
  request.headers = {{"X-Date", kXDate}, {"Host", "billing.volcengineapi.com"}};
  request.hashed_payload = crypto::HexEncode(crypto::Sha256(body));
  return request;
}

// Both examples share credential, scope and signed headers, so only the signature varies.
std::string Expected(std::string_view signature) {
  return "HMAC-SHA256 Credential=AKJXVMXzFVNrRNNzV9T0WBW5Ikj1TNBbSuHkGht8GmCgYqm/67982472/"
         "cn-beijing/billing/request, SignedHeaders=host;x-date, Signature=" +
         std::string(signature);
}

TEST(VolcengineSignature, ReproducesThePublishedExamples) {
  // The first step of the key chain: the secret as it is, no prefix, no base64 decoding.
  EXPECT_EQ(crypto::HexEncode(crypto::HmacSha256(kCredential.secret_access_key, "20250329")),
            "069b1da2ba9c0ecbd8e8aaf2a5742696ebc22f3fe95a649983d31b433ba94ff3");

  // The empty body is still hashed: the canonical request ends in e3b0c442..., the SHA-256 of no
  // bytes.
  const SignedRequest get = Published("GET", "QueryBalanceAcct", "");
  EXPECT_EQ(CanonicalRequest(get),
            "GET\n/\nAction=QueryBalanceAcct&Version=2022-01-01\nhost:billing.volcengineapi.com\n"
            "x-date:20250329T180937Z\n\nhost;x-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Authorization(kCredential, kXDate, get),
            Expected("1eda9e7e6b1728151a8e8791fdaf67cfbd28bd5c80d0fce2eb208746cf483105"));

  const SignedRequest post =
      Published("POST", "ListBill", R"({"Limit":10,"BillPeriod":"2023-08"})");
  EXPECT_EQ(post.hashed_payload,
            "e8cc56e129d9759d56c936e679a345d001a4235b58bee8e935ccad97f23ed663");
  // This hash of the canonical request reappears as the last line of the string to sign below.
  EXPECT_EQ(crypto::HexEncode(crypto::Sha256(CanonicalRequest(post))),
            "27383e3b56d03850f5634483527fbddcbf06cf98de1bc8a6679ef2300bff3b15");
  // The scope is built from the date alone, while the line above it carries the full time.
  EXPECT_EQ(StringToSign(kXDate, CredentialScope("20250329", "cn-beijing", "billing"),
                         CanonicalRequest(post)),
            "HMAC-SHA256\n20250329T180937Z\n20250329/cn-beijing/billing/request\n"
            "27383e3b56d03850f5634483527fbddcbf06cf98de1bc8a6679ef2300bff3b15");
  // Repeats the whole chain in one call; the steps checked before it show where a mismatch begins.
  EXPECT_EQ(Authorization(kCredential, kXDate, post),
            Expected("5e8480ceea12d0000a23c054151c50dd02c1a7dec835004057d19f13d53a7658"));
}

}  // namespace
}  // namespace quillon::cloud::volcengine
