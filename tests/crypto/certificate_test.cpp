#include "crypto/certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>

#include "cert_factory.h"
#include "crypto/openssl_ptr.h"
#include "crypto/pem.h"

namespace quillon::crypto {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point At(std::chrono::year_month_day day,
                                         std::chrono::seconds time) {
  return sys_days(day) + time;
}

class CertificateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = testing::MakeEcKey().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }
  static EVP_PKEY* key_;
};
EVP_PKEY* CertificateTest::key_ = nullptr;

TEST_F(CertificateTest, ParsesFieldsOfTheFirstBlock) {
  testing::CertOptions options;
  options.not_before = At(2024y / 2 / 29, 1h + 2min + 3s);
  options.not_after = At(2099y / 12 / 31, 23h + 59min + 59s);  // GeneralizedTime after 2049
  options.dns_names = {"a.example.test", "*.b.example.test"};
  const std::string pem = testing::MakeCertificatePem(key_, options);

  // Any label is accepted, and only the first block counts.
  const std::string relabelled = "leading text\n" +
                                 EncodePem("TRUSTED THING", FirstPemBlock(pem)->bytes) +
                                 testing::MakeCertificatePem(key_);
  for (const std::string& text : {pem, relabelled}) {
    auto cert = ParseCertificate(text);
    ASSERT_TRUE(cert) << cert.error().Message();
    EXPECT_EQ(cert->NotBefore().String(), "2024-02-29 01:02:03 +0000 UTC");
    EXPECT_EQ(cert->NotAfter().String(), "2099-12-31 23:59:59 +0000 UTC");
    EXPECT_EQ(cert->DnsNames(), (std::vector<std::string>{"a.example.test", "*.b.example.test"}));
    EXPECT_EQ(cert->Der(), FirstPemBlock(pem)->bytes);
  }

  options.dns_names.clear();
  auto no_san = ParseCertificate(testing::MakeCertificatePem(key_, options));
  ASSERT_TRUE(no_san);
  EXPECT_TRUE(no_san->DnsNames().empty());
}

// Times beyond what nanoseconds since 1970 hold are clamped, not overflowed: "never expires"
// certificates carry 99991231235959Z, and early dates in the far past occur in broken chains.
TEST_F(CertificateTest, ClampsTimesOutsideTheNanosecondRange) {
  const struct {
    const char* not_after;
    const char* expected;
  } cases[] = {
      {"99991231235959Z", "2262-04-11 23:47:16 +0000 UTC"},
      {"36120101000000Z", "2262-04-11 23:47:16 +0000 UTC"},
      {"16000101000000Z", "1677-09-21 00:12:44 +0000 UTC"},
      {"22620411000000Z", "2262-04-11 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) {
    testing::CertOptions options;
    options.not_after_text = c.not_after;
    auto cert = ParseCertificate(testing::MakeCertificatePem(key_, options));
    ASSERT_TRUE(cert) << c.not_after << ": " << cert.error().Message();
    EXPECT_EQ(cert->NotAfter().String(), c.expected) << c.not_after;
  }
}

TEST_F(CertificateTest, CopiesShareTheCertificate) {
  auto parsed = ParseCertificate(testing::MakeCertificatePem(key_));
  ASSERT_TRUE(parsed);
  const Certificate copy = *parsed;
  parsed = ParseCertificate(testing::MakeCertificatePem(key_));  // drops the first reference
  EXPECT_EQ(copy.DnsNames(), std::vector<std::string>{"example.test"});
}

TEST_F(CertificateTest, ParseErrors) {
  for (const char* text : {"", "no pem here", "-----BEGIN CERTIFICATE-----\nYWJj\n"}) {
    auto cert = ParseCertificate(text);
    ASSERT_FALSE(cert) << text;
    EXPECT_EQ(cert.error().Message(), "无法解析证书 PEM");
  }
  auto garbage = ParseCertificate(EncodePem("CERTIFICATE", "not der"));
  ASSERT_FALSE(garbage);
  EXPECT_FALSE(garbage.error().Message().empty());

  const std::string der = FirstPemBlock(testing::MakeCertificatePem(key_))->bytes;
  auto trailing = ParseCertificate(EncodePem("CERTIFICATE", der + "x"));
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().Message(), "x509: trailing data");
}

TEST_F(CertificateTest, ExpirationWindow) {
  testing::CertOptions options;
  auto valid = ParseCertificate(testing::MakeCertificatePem(key_, options));
  ASSERT_TRUE(valid);
  EXPECT_TRUE(CheckCertificateExpiration(*valid));

  options.not_before = At(2098y / 3 / 1, 12h);
  options.not_after = At(2099y / 3 / 1, 12h);
  auto future = ParseCertificate(testing::MakeCertificatePem(key_, options));
  ASSERT_TRUE(future);
  const auto not_yet = CheckCertificateExpiration(*future);
  ASSERT_FALSE(not_yet);
  EXPECT_EQ(not_yet.error().Message(), "证书尚未生效，有效期开始于: 2098-03-01 12:00:00 +0000 UTC");

  options.not_before = At(2020y / 1 / 1, 0s);
  options.not_after = At(2021y / 6 / 30, 23h + 59min + 59s);
  auto past = ParseCertificate(testing::MakeCertificatePem(key_, options));
  ASSERT_TRUE(past);
  const auto expired = CheckCertificateExpiration(*past);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Message(), "证书已过期，有效期截止到: 2021-06-30 23:59:59 +0000 UTC");
}

// The dates read alone are the dates of the parsed certificate, with or without the optional
// version field, for any key type and for times the parser clamps.
TEST_F(CertificateTest, ValidityReadAloneMatchesTheParsedCertificate) {
  testing::CertOptions late;
  late.not_before = At(2024y / 2 / 29, 1h + 2min + 3s);
  late.not_after = At(2099y / 12 / 31, 23h + 59min + 59s);
  testing::CertOptions never;
  never.not_after_text = "99991231235959Z";
  const auto rsa = testing::MakeRsaKey();
  std::vector<std::string> pems = {testing::MakeCertificatePem(key_, late),
                                   testing::MakeCertificatePem(key_, never),
                                   testing::MakeCertificatePem(rsa.get())};
  {
    // Version 1: the tbsCertificate starts with the serial number.
    auto parsed = ParseCertificate(pems[0]);
    ASSERT_TRUE(parsed);
    X509Ptr v1(X509_dup(parsed->Native()));
    ASSERT_TRUE(X509_set_version(v1.get(), X509_VERSION_1));
    ASSERT_GT(X509_sign(v1.get(), key_, EVP_sha256()), 0);
    pems.push_back(EncodePem("CERTIFICATE", Certificate(v1.release()).Der()));
    ASSERT_EQ(X509_get_version(ParseCertificate(pems.back())->Native()), X509_VERSION_1);
  }
  for (const std::string& pem : pems) {
    auto parsed = ParseCertificate(pem);
    auto validity = ParseValidity(pem);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    ASSERT_TRUE(validity) << validity.error().Message();
    EXPECT_EQ(validity->not_before.String(), parsed->NotBefore().String());
    EXPECT_EQ(validity->not_after.String(), parsed->NotAfter().String());
  }
}

TEST_F(CertificateTest, ValidityOfWhatIsNoCertificate) {
  EXPECT_EQ(ParseValidity("no pem here").error().Message(), "无法解析证书 PEM");
  const std::string der = FirstPemBlock(testing::MakeCertificatePem(key_))->bytes;
  const std::string cases[] = {
      "not der",
      der + "x",                                       // trailing data
      der.substr(0, 40),                               // cut inside the certificate
      der.substr(4, 150),                              // the tbsCertificate's start only
      std::string("\x30\x80\x02\x01\x01\x00\x00", 7),  // indefinite length
  };
  for (const std::string& bytes : cases) {
    auto validity = ParseValidity(EncodePem("CERTIFICATE", bytes));
    ASSERT_FALSE(validity) << ::testing::PrintToString(bytes);
    EXPECT_EQ(validity.error().Message(), "x509: malformed certificate");
  }
}

TEST_F(CertificateTest, Sha256OfDer) {
  const std::string pem = testing::MakeCertificatePem(key_);
  const std::string der = FirstPemBlock(pem)->bytes;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr), 1);
  std::string expected;
  for (unsigned int i = 0; i < size; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    expected += kHex[digest[i] >> 4];
    expected += kHex[digest[i] & 15];
  }
  auto fingerprint = GetSHA256(pem);
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(*fingerprint, expected);
  EXPECT_EQ(fingerprint->size(), 64u);

  auto none = GetSHA256("nothing");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "无法解析证书 PEM");

  auto bad = GetSHA256(EncodePem("CERTIFICATE", "not der"));
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().Cause(), nullptr);
  EXPECT_EQ(bad.error().Message(), "解析证书失败: " + bad.error().Cause()->Message());
}

TEST_F(CertificateTest, ParsesEveryCertificateOfABundle) {
  testing::CertOptions leaf_options;
  leaf_options.dns_names = {"leaf.example.test"};
  testing::CertOptions ca_options;
  ca_options.dns_names = {"ca.example.test"};
  const std::string leaf = testing::MakeCertificatePem(key_, leaf_options);
  const std::string ca = testing::MakeCertificatePem(key_, ca_options);
  const std::string key = testing::KeyPem(key_, testing::KeyForm::kTypeSpecific);
  // Keys and other labels in between are skipped; so is text around the blocks.
  const std::string bundle = "chain:\n" + leaf + key +
                             EncodePem("TRUSTED CERTIFICATE", FirstPemBlock(leaf)->bytes) + ca +
                             "trailer";
  auto certs = ParsePemBundle(bundle);
  ASSERT_TRUE(certs) << certs.error().Message();
  ASSERT_EQ(certs->size(), 2u);
  EXPECT_EQ((*certs)[0].DnsNames(), std::vector<std::string>{"leaf.example.test"});
  EXPECT_EQ((*certs)[1].DnsNames(), std::vector<std::string>{"ca.example.test"});

  for (const std::string& text : {std::string(), key, std::string("no pem at all")}) {
    auto none = ParsePemBundle(text);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "no certificates were found while parsing the bundle");
  }

  // A broken certificate fails the bundle even after good ones.
  auto broken = ParsePemBundle(leaf + EncodePem("CERTIFICATE", "not der") + ca);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message().rfind("x509: malformed certificate", 0), 0u)
      << broken.error().Message();
}

}  // namespace
}  // namespace quillon::crypto
