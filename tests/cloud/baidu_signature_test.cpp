// Baidu AI Cloud's bce-auth-v1 signature against the vendor's published known-answer example.
#include <gtest/gtest.h>

#include "cloud/baidu/signature.h"

namespace quillon::cloud::baidu {
namespace {

// The "生成认证字符串" example: a BOS upload part, the default signed header set.
SignedRequest PublishedRequest() {
  // No signed_headers are set, which selects the default set. A test that wants others sets them
  // on its own copy.
  SignedRequest request{.method = "PUT", .path = "/v1/test/myfolder/readme.txt"};
  request.query = {{"partNumber", "9"}, {"uploadId", "a44cc9bab11cbd156984767aad637851"}};
  request.headers = {{"Host", "bj.bcebos.com"},
                     {"Date", "Mon, 27 Apr 2015 16:23:49 +0800"},  // not in the default set
                     {"Content-Type", "text/plain"},
                     {"Content-Length", "8"},
                     {"Content-Md5", "NFzcPqhviddjRNnSOGo4rw=="},
                     {"x-bce-date", "2015-04-27T08:23:49Z"}};
  return request;
}

// Parentheses matter: with braces this would be a string of two characters instead of 32 times the
// letter.
const std::string kAccessKey(32, 'a');
const std::string kSecretKey(32, 'b');
// Equals the x-bce-date header of the request, in the same UTC form.
constexpr char kTimestamp[] = "2015-04-27T08:23:49Z";

TEST(BaiduSignature, ReproducesThePublishedExample) {
  const SignedRequest request = PublishedRequest();
  // Header names are lower-cased and sorted, and their values percent-encoded, so "text/plain"
  // turns into "text%2Fplain" and the closing "==" into "%3D%3D". The block ends without a
  // newline.
  EXPECT_EQ(CanonicalRequest(request),
            "PUT\n/v1/test/myfolder/readme.txt\npartNumber=9&uploadId="
            "a44cc9bab11cbd156984767aad637851\ncontent-length:8\ncontent-md5:"
            "NFzcPqhviddjRNnSOGo4rw%3D%3D\ncontent-type:text%2Fplain\nhost:bj.bcebos.com\nx-bce-"
            "date:2015-04-27T08%3A23%3A49Z");
  // Everything in the authorization string before the signed header list: version, access key,
  // timestamp and lifetime in seconds. The signing key is derived from it, so a key holds for that
  // time and lifetime only.
  const std::string prefix = AuthStringPrefix(kAccessKey, kTimestamp, 1800);
  EXPECT_EQ(SigningKey(kSecretKey, prefix),
            "1d5ce5f464064cbee060330d973218821825ac6952368a482a592e6615aef479");
  // The signing key is passed on as its hex text, not as the bytes that text stands for.
  EXPECT_EQ(Signature(SigningKey(kSecretKey, prefix), CanonicalRequest(request)),
            "d74a04362e6a848f5b39b15421cb449427f419c95a480fd6b8cf9fc783e2999e");
  // The two slashes in a row enclose an empty list of signed headers, which stands for the default
  // set.
  EXPECT_EQ(Authorization(kAccessKey, kSecretKey, kTimestamp, 1800, request),
            "bce-auth-v1/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/2015-04-27T08:23:49Z/1800//"
            "d74a04362e6a848f5b39b15421cb449427f419c95a480fd6b8cf9fc783e2999e");

  // The same request without its query parameters (an "authorization" parameter never counts).
  SignedRequest bare = request;
  // Dropped from the canonical query, which leaves that line empty.
  bare.query = {{"authorization", "ignored"}};
  EXPECT_EQ(Authorization(kAccessKey, kSecretKey, kTimestamp, 1800, bare),
            "bce-auth-v1/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/2015-04-27T08:23:49Z/1800//"
            "0558aac491bbef484d3aaa30ac1e65d4ff10daccd351f15c91e922ee4ce72690");
}

TEST(BaiduSignature, NamedHeadersAreTheOnlyOnesSignedAndListed) {
  SignedRequest request = PublishedRequest();
  // Neither order nor case matters here: the names come out lower-cased and sorted, as
  // "host;x-bce-date".
  request.signed_headers = {"x-bce-date", "Host"};
  EXPECT_EQ(CanonicalRequest(request),
            "PUT\n/v1/test/myfolder/readme.txt\npartNumber=9&uploadId="
            "a44cc9bab11cbd156984767aad637851\nhost:bj.bcebos.com\nx-bce-date:2015-04-27T08%3A23%"
            "3A49Z");
  // With explicit names the list between the slashes is filled in, so the server knows which
  // headers to take. The content headers are still in the request but no longer signed.
  EXPECT_TRUE(Authorization(kAccessKey, kSecretKey, kTimestamp, 1800, request)
                  .starts_with("bce-auth-v1/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/2015-04-27T08:23:49Z/"
                               "1800/host;x-bce-date/"));
  // Paths keep their slashes; other characters are encoded as in the query.
  request.path = "/v1/dns/zone/例 子.test/record";
  // Each UTF-8 byte is escaped separately, so 例 gives %E4%BE%8B, and the blank gives %20, not "+".
  EXPECT_TRUE(CanonicalRequest(request).starts_with(
      "PUT\n/v1/dns/zone/%E4%BE%8B%20%E5%AD%90.test/record\n"));
}

}  // namespace
}  // namespace quillon::cloud::baidu
