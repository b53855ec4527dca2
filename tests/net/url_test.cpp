#include "net/url.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::net {
namespace {

TEST(QueryEscapeTest, EscapesFormStyle) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"a+b&c=d/e?f#g%h", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25h"},
      {"!*'()", "%21%2A%27%28%29"},
      {"é", "%C3%A9"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.out) << c.in;
}

TEST(PathEscapeTest, KeepsSubDelimitersAndEscapesSlash) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a b", "a%20b"},
      {"!$&'()*+,;=:@", "!$&'()*+,;=:@"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"~-._", "~-._"},
      {"ü", "%C3%BC"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathEscape(c.in), c.out) << c.in;
}

TEST(QueryUnescapeTest, InvertsQueryEscape) {
  const std::string samples[] = {"", "a b+c", "x=1&y=2", "é/ü?#%", std::string("\0\x7f\xff", 3)};
  for (const auto& s : samples) {
    const auto back = QueryUnescape(QueryEscape(s));
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(QueryUnescape("%e4%Bd+x").value(), "\xe4\xbd x");
}

TEST(QueryUnescapeTest, RejectsMalformedEscapes) {
  const struct {
    std::string in, message;
  } cases[] = {
      {"a%zzb", R"(invalid URL escape "%zz")"},
      {"a%4", R"(invalid URL escape "%4")"},
      {"%", R"(invalid URL escape "%")"},
      {"%g1", R"(invalid URL escape "%g1")"},
  };
  for (const auto& c : cases) {
    const auto r = QueryUnescape(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(BuildQueryTest, JoinsEscapedPairsInGivenOrder) {
  EXPECT_EQ(BuildQuery({}), "");
  EXPECT_EQ(BuildQuery({{"z", "1"}, {"a", "x y"}, {"k&=", "v/+"}, {"empty", ""}}),
            "z=1&a=x+y&k%26%3D=v%2F%2B&empty=");
}

TEST(ParseUrlTest, SplitsParts) {
  const struct {
    std::string in;
    Url want;
  } cases[] = {
      {"http://example.test", {"http", "", "example.test", "", "", ""}},
      {"HTTPS://Example.test:8443/a/b%20c?x=1&y=%2F#frag",
       {"https", "", "Example.test", "8443", "/a/b%20c", "x=1&y=%2F"}},
      {"https://[::1]:14000/dir", {"https", "", "::1", "14000", "/dir", ""}},
      {"http://[fe80::1%25eth0]/", {"http", "", "fe80::1%25eth0", "", "/", ""}},
      {"https://user:p%40ss@127.0.0.1/x?", {"https", "user:p%40ss", "127.0.0.1", "", "/x", ""}},
      {"http://h?q=a/b", {"http", "", "h", "", "", "q=a/b"}},
      {"http://h:/p", {"http", "", "h", "", "/p", ""}},
  };
  for (const auto& c : cases) {
    const auto got = ParseUrl(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(got->scheme, c.want.scheme) << c.in;
    EXPECT_EQ(got->user_info, c.want.user_info) << c.in;
    EXPECT_EQ(got->host, c.want.host) << c.in;
    EXPECT_EQ(got->port, c.want.port) << c.in;
    EXPECT_EQ(got->path, c.want.path) << c.in;
    EXPECT_EQ(got->raw_query, c.want.raw_query) << c.in;
  }
}

TEST(ParseUrlTest, RejectsMalformedUrls) {
  const struct {
    std::string in, message;
  } cases[] = {
      {"example.test/path", R"(parse "example.test/path": missing scheme)"},
      {"://host", R"(parse "://host": missing scheme)"},
      {"1http://host", R"(parse "1http://host": missing scheme)"},
      {"ht tp://host", R"(parse "ht tp://host": invalid space)"},
      {"http://host\n/x", R"(parse "http://host\n/x": invalid control character)"},
      {"http:///path", R"(parse "http:///path": missing host)"},
      {"http://:80/", R"(parse "http://:80/": missing host)"},
      {"http://host:http/", R"(parse "http://host:http/": invalid port "http")"},
      {"http://host:65536/", R"(parse "http://host:65536/": invalid port "65536")"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid character after IPv6 host)"},
      {"http://[zz]/", R"(parse "http://[zz]/": invalid IPv6 host)"},
      {"http://::1/", R"(parse "http://::1/": invalid host)"},
  };
  for (const auto& c : cases) {
    const auto got = ParseUrl(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace quillon::net
