// Signature Version 4 against every example of the vendor's signing test suite and documentation
// that the notes carry, and the Route 53 and STS requests signed the same way.
#include <gtest/gtest.h>

#include <chrono>

#include "cloud/aws/signature.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::aws {
namespace {

using namespace std::chrono;

// Checks request signing by known answers. A table of requests goes through Sign with one key
// pair, region and time, and the whole Authorization value is compared with the expected one. Sign
// also writes its date and token headers into the request it is given, so the tests call it before
// they read the canonical request or the signed header names. The other tests pin the strings and
// keys between request and signature, the headers Sign adds, and how header values and paths are
// normalized.
constexpr char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The empty third field is the session token; with it empty, Sign adds the date header but no
// token header.
const Credentials kSuite{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
// 2015-08-30 12:36:00 UTC, the suite's time.
const system_clock::time_point kSuiteTime = sys_days{year{2015} / 8 / 30} + 12h + 36min;

// Digests and signing keys come back as raw bytes, while the expected values are lower-case hex.
std::string Hex(std::string_view bytes) { return crypto::HexEncode(bytes); }

// The suite's request unless a field says otherwise.
struct Vector {
  const char* name = "";
  std::string method = "GET";
  // Given unencoded; canonicalization does the percent-encoding, so "/example space/" is signed as
  // "/example%20space/".
  std::string path = "/";
  Params query{};
  std::string host = "example.amazonaws.com";
  std::string service = "service";
  HeaderFields extra_headers{};  // besides host and x-amz-date
  // Enters the signature only through its SHA-256, which the test puts into payload_hash.
  std::string body{};
  // When set, it replaces the empty token of kSuite and adds one more signed header.
  std::string session_token{};
  std::string canonical_hash{};  // hex SHA-256 of the canonical request, where the notes give it
  std::string signature{};
};

// A header passed in this way is signed along with host and x-amz-date, so it changes the
// signature.
const HeaderFields kFormType = {
    {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
// The 66 characters that RFC 3986 calls unreserved. Used as both name and value of a query
// parameter, they must come through the encoding unchanged.
constexpr char kUnreserved[] = "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Each row sets only what differs from the defaults of Vector. Param2 stands before Param1 on
// purpose: the canonical query is sorted, so the order given must not matter. The bytes e1 88 b4
// are the UTF-8 form of one character, U+1234, and are signed as %E1%88%B4 in a path or a query.
const Vector kVectors[] = {
    {.name = "get-vanilla",
     .canonical_hash = "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63",
     .signature = "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
    {.name = "get-vanilla-query-order-key-case",
     .query = {{"Param2", "value2"}, {"Param1", "value1"}},
     .canonical_hash = "816cd5b414d056048ba4f7c5386d6e0533120fb1fcfa93762cf0fc39e2cf19e0",
     .signature = "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
    {.name = "post-vanilla",
     .method = "POST",
     .canonical_hash = "553f88c9e4d10fc9e109e2aeb65f030801b70c2f6468faca261d401ae622fc87",
     .signature = "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
    {.name = "get-vanilla-query-unreserved",
     .query = {{kUnreserved, kUnreserved}},
     .signature = "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
    {.name = "get-vanilla-utf8-query",
     .query = {{"\xe1\x88\xb4", "bar"}},
     .signature = "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
    {.name = "get-utf8",
     .path = "/\xe1\x88\xb4",
     .signature = "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
    {.name = "get-space-normalized",
     .path = "/example space/",
     .signature = "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
    {.name = "get-vanilla-with-session-token",
     .session_token = "6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267",
     .canonical_hash = "067b36aa60031588cea4a4cde1f21215227a047690c72247f1d70b32fbbfad2b",
     .signature = "07ec1639c89043aa0e3e2de82b96708f198cceab042d4a97044c66dd9f74e7f8"},
    {.name = "iam-list-users",
     .query = {{"Action", "ListUsers"}, {"Version", "2010-05-08"}},
     .host = "iam.amazonaws.com",
     .service = "iam",
     .extra_headers = kFormType,
     .canonical_hash = "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59",
     .signature = "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"},
    {.name = "route53-hostedzonesbyname",
     .path = "/2013-04-01/hostedzonesbyname",
     .query = {{"dnsname", "example.com"}, {"maxitems", "1"}},
     .host = "route53.amazonaws.com",
     .service = "route53",
     .canonical_hash = "aa4bcd295b6d7d39a59d3c419700a349cc44a9eb5e47dbe5fdf23e95de871cfa",
     .signature = "3c862b4933bbddc83d92bdc77ce9d510369814571181b53a54d4d7c6555e4994"},
    {.name = "sts-assume-role",
     .method = "POST",
     .host = "sts.amazonaws.com",
     .service = "sts",
     .extra_headers = kFormType,
     .body = "Action=AssumeRole&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fdemo&"
             "RoleSessionName=session1&Version=2011-06-15",
     .canonical_hash = "39ac4a3cc6cdd0edae6f3865103719010d9291ef07e961d1fe67d71bf70ba56c",
     .signature = "9889145b40323e073eeb3dc965de2a7941602c1c4a44a8b7d089939b57488bb9"},
};

TEST(SigV4, ReproducesEveryPublishedVector) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    SignedRequest request{.method = v.method, .path = v.path, .query = v.query};
    request.headers = v.extra_headers;
    // Host has to come from the caller, since Sign adds only its own X-Amz headers. Appending it
    // after the extra headers is fine because the canonical form sorts by name.
    request.headers.emplace_back("Host", v.host);
    // Must be filled in before Sign, as the hash is the last line of the canonical request. For an
    // empty body it equals kEmptyHash.
    request.payload_hash = Hex(crypto::Sha256(v.body));
    const Credentials credentials{kSuite.access_key_id, kSuite.secret_access_key, v.session_token};
    // Sign has to run before the checks below: it puts X-Amz-Date into the request, and without
    // that header the canonical request would hash to something else.
    const std::string authorization =
        Sign(request, credentials, "us-east-1", v.service, kSuiteTime);
    // Rows without a known canonical hash are checked by their signature alone. Where the hash is
    // there, a mismatch tells a canonicalization error from one in key derivation.
    if (!v.canonical_hash.empty()) {
      EXPECT_EQ(Hex(crypto::Sha256(CanonicalRequest(request))), v.canonical_hash);
    }
    // Read back after signing, so the list includes the headers Sign added. The same list is part
    // of the signed text.
    const std::string names = SignedHeaders(request);
    EXPECT_EQ(authorization, "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/" +
                                 v.service + "/aws4_request, SignedHeaders=" + names +
                                 ", Signature=" + v.signature);
  }
}

TEST(SigV4, SpellsOutTheSuitesIntermediateForms) {
  SignedRequest request{.method = "GET", .path = "/"};
  request.headers = {{"Host", "example.amazonaws.com"}};
  request.payload_hash = kEmptyHash;
  const std::string authorization = Sign(request, kSuite, "us-east-1", "service", kSuiteTime);
  // The empty third line is the missing query. The header block ends with a blank line of its own,
  // then come the signed names and the payload hash.
  EXPECT_EQ(CanonicalRequest(request),
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
            "host;x-amz-date\n" +
                std::string(kEmptyHash));
  // The last line is the hash of the canonical request above, the same value the get-vanilla row
  // carries.
  EXPECT_EQ(StringToSign("20150830T123600Z", CredentialScope("20150830", "us-east-1", "service"),
                         CanonicalRequest(request)),
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  EXPECT_EQ(authorization,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");

  // The derived keys of the notes: the suite's service, IAM and Route 53.
  EXPECT_EQ(Hex(SigningKey(kSuite.secret_access_key, "20150830", "us-east-1", "service")),
            "938127b5336810ddb6a5d6af445fcac9e371f9ed418ed386b022aed82901be75");
  // Date, region and service are all mixed into the key, so changing the service alone gives an
  // unrelated key.
  EXPECT_EQ(Hex(SigningKey(kSuite.secret_access_key, "20150830", "us-east-1", "iam")),
            "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
  EXPECT_EQ(Hex(SigningKey(kSuite.secret_access_key, "20150830", "us-east-1", "route53")),
            "21210f8f2475c398f12e1c52c3eb8e79780bcdf98b678165f9ad1118cc8770e4");
}

TEST(SigV4, TemporaryCredentialsSignTheirToken) {
  SignedRequest request;
  request.headers = {{"Host", "example.amazonaws.com"}};
  request.payload_hash = kEmptyHash;
  // The returned header is dropped here; the test is about what Sign leaves in the request.
  Sign(request, {kSuite.access_key_id, kSuite.secret_access_key, "token-1"}, "us-east-1", "service",
       kSuiteTime);
  // The order counts in this comparison: the caller's header stays first, then the date, then the
  // token.
  EXPECT_EQ(request.headers, (HeaderFields{{"Host", "example.amazonaws.com"},
                                           {"X-Amz-Date", "20150830T123600Z"},
                                           {"X-Amz-Security-Token", "token-1"}}));
  EXPECT_EQ(SignedHeaders(request), "host;x-amz-date;x-amz-security-token");
}

TEST(SigV4, FoldsHeaderBlanksAndJoinsRepeatedNames) {
  // The path is encoded as it stands, so an escape already in it is escaped again: "%2A" becomes
  // "%252A".
  SignedRequest request{.method = "GET", .path = "/a%2Ab"};
  // Outer blanks go and inner runs shrink to one, so "  a   b  c " gives "a b c". Names that
  // differ only in case are one header, and their values are joined by a comma in the order given:
  // "a b c,z".
  request.headers = {{"My-Header", "  a   b  c "}, {"Host", "h"}, {"my-header", "z"}};
  request.payload_hash = kEmptyHash;
  EXPECT_EQ(
      CanonicalRequest(request),
      "GET\n/a%252Ab\n\nhost:h\nmy-header:a b c,z\n\nhost;my-header\n" + std::string(kEmptyHash));
  // An empty path still needs a canonical form, the root.
  EXPECT_EQ(CanonicalUri(""), "/");
}

}  // namespace
}  // namespace quillon::cloud::aws
