#include "dnsprov/webroot.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quillon::dnsprov {
namespace {

TEST(Webroot, WritesTheKeyAuthorizationAndRemovesIt) {
  testing::TempDir root;
  auto provider = NewHTTPProvider(root.path().string());
  ASSERT_TRUE(provider.has_value());
  ASSERT_TRUE((*provider)->Present("a.test", "tok_EN-1", "tok_EN-1.thumb").has_value());
  const auto file = root.path() / ".well-known" / "acme-challenge" / "tok_EN-1";
  EXPECT_EQ(testing::ReadFile(file), "tok_EN-1.thumb");
  EXPECT_EQ(testing::FileMode(file), 0644u);
  ASSERT_TRUE((*provider)->CleanUp("a.test", "", "").has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));  // directories stay
  const auto again = (*provider)->CleanUp("a.test", "", "");
  EXPECT_EQ(
      again.error().Message().rfind("could not remove file in webroot after HTTP challenge: ", 0),
      0u);
}

TEST(Webroot, CustomFileTokensStayUnderTheRoot) {
  testing::TempDir root;
  auto provider = NewHTTPProvider(root.path().string()).value();
  ASSERT_TRUE(
      provider->Present("a.test", "?path=/pki/v.txt&contents=hello+world&path=x", "").has_value());
  EXPECT_EQ(testing::ReadFile(root.path() / "pki" / "v.txt"), "hello world");

  struct Case {
    std::string token, error;
  } cases[] = {
      {"?path=../../etc/x&contents=c",
       "path parameter is invalid in token: ?path=../../etc/x&contents=c"},
      {"?contents=c", "path parameter is missing in token: ?contents=c"},
      {"?path=a.txt", "contents parameter is missing in token: ?path=a.txt"},
      {"?path=a\n&contents=c", "could not parse token: ?path=a\n&contents=c"},
      {"../../escape", "invalid token: \"../../escape\""},  // a plain token is base64url only
  };
  for (const auto& c : cases)
    EXPECT_EQ(provider->Present("a.test", c.token, "k").error().Message(), c.error);
  EXPECT_FALSE(std::filesystem::exists(root.path().parent_path() / "escape"));
  EXPECT_EQ(NewHTTPProvider((root.path() / "missing").string()).error().Message(),
            "webroot path does not exist");
}

}  // namespace
}  // namespace quillon::dnsprov
