// ACME Renewal Information: the certificate identifier and the reading of the answer.
#include "acme/renewal_info.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "cert_factory.h"
#include "fakes/acme_stub.h"

namespace quillon::acme {
namespace {

using namespace std::chrono;

// A certificate with the given Authority Key Identifier (hex, none when empty) and serial.
crypto::Certificate CertificateWith(const std::string& key_id_hex, const char* serial_hex) {
  auto key = quillon::testing::MakeEcKey();
  auto parsed = crypto::ParseCertificate(quillon::testing::MakeCertificatePem(key.get()));
  // The edits go to a duplicate, since `parsed` still owns the original. The duplicate ends up in
  // the Certificate returned below.
  X509* x509 = X509_dup(parsed->Native());
  BIGNUM* serial = nullptr;
  // Allocates the number because the pointer is null. Leading zeros vanish here: "0087654321"
  // becomes 0x87654321, so a zero byte in the identifier must come from the encoding of the serial
  // and not from this text.
  BN_hex2bn(&serial, serial_hex);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x509));
  BN_free(serial);
  // Without a key identifier the factory's certificate keeps its extensions as they are; the check
  // for a missing identifier relies on there being none.
  if (!key_id_hex.empty()) {
    AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
    long length = 0;
    // Accepts bytes with or without colons between them, so both "69:88" and "0102" work, and
    // reports the byte count in `length`.
    unsigned char* bytes = OPENSSL_hexstr2buf(key_id_hex.c_str(), &length);
    akid->keyid = ASN1_OCTET_STRING_new();
    // Copies the bytes, so the buffer can be freed right after.
    ASN1_OCTET_STRING_set(akid->keyid, bytes, static_cast<int>(length));
    OPENSSL_free(bytes);
    // Stores an encoded copy, marked not critical, and replaces an extension of this kind if there
    // is one; `akid` stays ours to free.
    X509_add1_ext_i2d(x509, NID_authority_key_identifier, akid, 0, X509V3_ADD_REPLACE);
    AUTHORITY_KEYID_free(akid);
  }
  // Signing comes last because the signature covers the serial and the extensions.
  X509_sign(x509, key.get(), EVP_sha256());
  return crypto::Certificate(x509);
}

// The identifier is the base64url of the key identifier, a dot, and the base64url of the serial's
// DER content bytes, both without padding. A serial 87 65 43 21 would read as negative in DER, so
// it is encoded as 00 87 65 43 21, which gives "AIdlQyE".
TEST(RenewalInfo, CertificateIdentifier) {
  // The example of RFC 9773: a serial whose first bit is set keeps its leading zero byte.
  auto id = CertificateId(
      CertificateWith("69:88:5B:6B:87:46:40:41:E1:B3:7B:84:7B:A0:AE:2C:DE:01:C8:D4", "0087654321"));
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, "aYhba4dGQEHhs3uEe6CuLN4ByNQ.AIdlQyE");
  // 7F has its first bit clear and needs no zero byte: the single byte gives "fw", and 01 02 gives
  // "AQI".
  id = CertificateId(CertificateWith("0102", "7F"));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "AQI.fw");

  auto none = CertificateId(CertificateWith("", "01"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "certificate has no authority key identifier");

  // Certificates as an authority issues them, the identifier worked out on the authority's side.
  quillon::testing::AcmeStub stub;
  const auto now = system_clock::now();
  for (int i = 0; i < 8; ++i) {
    const auto issued = stub.IssueDirect({"a.test"}, now - hours(1), now + hours(24));
    auto leaf = crypto::ParseCertificate(issued.chain);
    ASSERT_TRUE(leaf);
    // The fallback text turns a failed identifier into a readable mismatch.
    EXPECT_EQ(CertificateId(*leaf).value_or("(none)"), issued.cert_id);
  }
}

TEST(RenewalInfo, Answers) {
  // A fixed midnight makes the HTTP date case exact: 03:00 on the same day is three hours away.
  const core::Time now = core::Time::Utc(core::SysNanos(sys_days(year(2025) / 1 / 2)));
  // The outer object is left open on purpose; each case closes it with "}" or adds another member
  // first.
  const std::string window =
      R"({"suggestedWindow":{"start":"2025-01-02T04:00:00Z","end":"2025-01-03T04:00:00Z"})";
  // The wait is held between 1 and 24 hours: 60 s is raised to 1 h, 7200 s stays 2 h, and 172800
  // s, which is 48 h, is cut to 24 h. A missing or unreadable header gives 6 h and no error.
  struct Case {
    const char* name;
    std::string body;
    std::string retry_after;
    core::Duration wait;  // expected time to the next look
    std::string explanation = "";
  } cases[] = {
      {"Retry-After in seconds", window + "}", "7200", hours(2)},
      {"below an hour", window + "}", "60", hours(1)},
      {"beyond a day", window + "}", "172800", hours(24)},
      {"missing", window + "}", "", hours(6)},
      {"unreadable", window + "}", "soon", hours(6)},
      {"an HTTP date", window + "}", "Thu, 02 Jan 2025 03:00:00 GMT", hours(3)},
      {"with explanation", window + R"(,"explanationURL":"https://ca.test/incident"})", "",
       hours(6), "https://ca.test/incident"},
  };
  for (const Case& c : cases) {
    net::HttpResponse response{.status = 200, .body = c.body};
    // An empty text stands for an answer without the header, which differs from a header with an
    // unreadable value.
    if (!c.retry_after.empty()) response.headers.Add("Retry-After", c.retry_after);
    auto info = ParseRenewalInfo(response, now);
    ASSERT_TRUE(info) << c.name << ": " << info.error().Message();
    EXPECT_EQ(info->window_start.String(), "2025-01-02 04:00:00 +0000 UTC") << c.name;
    EXPECT_EQ(info->window_end.String(), "2025-01-03 04:00:00 +0000 UTC") << c.name;
    EXPECT_EQ(info->retry_after, c.wait) << c.name;
    EXPECT_EQ(info->explanation_url, c.explanation) << c.name;
  }

  // Noon at +08:00 is 04:00 UTC, and the half second survives the conversion. The end uses
  // lowercase "t" and "z", which RFC 3339 allows.
  auto offset =
      ParseRenewalInfo({.status = 200,
                        .body = R"({"suggestedWindow":{"start":"2025-01-02T12:00:00.5+08:00",)"
                                R"("end":"2025-01-03t04:00:00z"}})"},
                       now);
  ASSERT_TRUE(offset) << offset.error().Message();
  EXPECT_EQ(offset->window_start.String(), "2025-01-02 04:00:00.5 +0000 UTC");

  // Unlike a bad Retry-After, a bad window refuses the whole answer. The rows go from the outside
  // in: wrong JSON type, no window, one end missing, an unreadable time, and two good times in the
  // wrong order.
  const std::pair<const char*, const char*> refused[] = {
      {"[]", "renewalInfo[get]: unusable answer: not a JSON object"},
      {"{}", "renewalInfo[get]: unusable answer: no suggestedWindow"},
      {R"({"suggestedWindow":{"start":"2025-01-02T04:00:00Z"}})",
       "renewalInfo[get]: unusable answer: no window end"},
      {R"({"suggestedWindow":{"start":"2025-01-02","end":"2025-01-03T04:00:00Z"}})",
       "renewalInfo[get]: unusable answer: \"2025-01-02\" is not an RFC 3339 time"},
      {R"({"suggestedWindow":{"start":"2025-01-03T04:00:00Z","end":"2025-01-02T04:00:00Z"}})",
       "renewalInfo[get]: unusable answer: the window ends before it starts"},
  };
  for (const auto& [body, message] : refused) {
    auto info = ParseRenewalInfo({.status = 200, .body = body}, now);
    ASSERT_FALSE(info) << body;
    EXPECT_EQ(info.error().Message(), message);
  }
}

// Times are read field by field: every field in its range, and only the years a nanosecond clock
// holds, so that no answer can overflow the arithmetic.
TEST(RenewalInfo, Rfc3339Times) {
  // Covers a leap day, an offset that moves the time back into the previous year, twelve fraction
  // digits cut to nine, and 1678, the first full year that signed 64-bit nanoseconds around 1970
  // can hold.
  const std::pair<const char*, const char*> read[] = {
      {"2024-02-29T23:59:59Z", "2024-02-29 23:59:59 +0000 UTC"},
      {"2025-01-01T00:30:00+01:00", "2024-12-31 23:30:00 +0000 UTC"},
      {"2025-01-01T00:00:00.123456789123-00:30", "2025-01-01 00:30:00.123456789 +0000 UTC"},
      {"1678-01-01t00:00:00z", "1678-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& [text, utc] : read) {
    auto at = ParseRfc3339(text);
    ASSERT_TRUE(at) << text << ": " << at.error().Message();
    EXPECT_EQ(at->String(), utc) << text;
  }
  // 2025 has no 29 February, and 24 is out of range for both the hour and the offset's hour. Also
  // refused are a dot without digits, a missing zone, a year of five digits or with a sign, years
  // outside the clock's range, and a space in place of the "T".
  for (const char* text :
       {"2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2025-01-01T24:00:00Z",
        "2025-01-01T00:00:00+24:00", "2025-01-01T00:00:00.Z", "2025-01-01T00:00:00",
        "12025-01-01T00:00:00Z", "1600-01-01T00:00:00Z", "2263-01-01T00:00:00Z",
        "+025-01-01T00:00:00Z", "2025-01-01 00:00:00Z"}) {
    auto at = ParseRfc3339(text);
    ASSERT_FALSE(at) << text;
    EXPECT_EQ(at.error().Message(), "\"" + std::string(text) + "\" is not an RFC 3339 time");
  }
}

}  // namespace
}  // namespace quillon::acme
