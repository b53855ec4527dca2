#include "crypto/key_split.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::crypto {
namespace {

constexpr const char* kKey = "-----BEGIN PRIVATE KEY-----\nKEYDATA\n-----END PRIVATE KEY-----";
constexpr const char* kLeaf = "-----BEGIN CERTIFICATE-----\nLEAF\n-----END CERTIFICATE-----";
constexpr const char* kChain = "-----BEGIN CERTIFICATE-----\nCHAIN\n-----END CERTIFICATE-----";

TEST(KeySplitTest, SeparatesKeyFromCertificates) {
  struct Case {
    const char* name;
    std::string content;
    std::string key;
    std::string cert;
  };
  const std::string key(kKey), leaf(kLeaf), chain(kChain);
  const std::string crlf_key =
      "-----BEGIN RSA PRIVATE KEY-----\r\nK\r\n-----END RSA PRIVATE KEY-----\r\n";
  const Case cases[] = {
      {"key then two certificates", key + "\n" + leaf + "\n" + chain + "\n", key,
       leaf + "\n" + chain},
      {"key between certificates", leaf + "\n\n" + key + "\n" + chain + "\n\n", key,
       leaf + "\n\n" + chain},
      {"carriage returns", crlf_key + leaf + "\r\n",
       "-----BEGIN RSA PRIVATE KEY-----\nK\n-----END RSA PRIVATE KEY-----", leaf},
      {"no key keeps the text", "\r\n" + leaf + "\r\n" + chain + "\n", "",
       "\n" + leaf + "\n" + chain + "\n"},
      {"key only", "\n" + key + "\n", key, ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    const auto [got_key, got_cert] = SplitKeyAndCertificate(c.content);
    EXPECT_EQ(got_key, c.key) << c.name;
    EXPECT_EQ(got_cert, c.cert) << c.name;
  }
}

}  // namespace
}  // namespace quillon::crypto
