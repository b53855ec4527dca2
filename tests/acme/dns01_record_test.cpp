#include "acme/dns01_record.h"

#include <gtest/gtest.h>

#include <string>

#include "acme/dns01_lookup.h"
#include "acme/scoped_env.h"
#include "fakes/dns_stub.h"

namespace quillon::acme {
namespace {

using testing::ScopedEnv;

TEST(GetChallengeInfoCustom, ReadsNameTypeAndValueFromTheToken) {
  struct Case {
    std::string token;
    std::string fqdn;
    std::string value;
    std::string type;
  } cases[] = {
      {"?name=_dnsauth&type=TXT&value=abc", "_dnsauth.example.org.", "abc", "TXT"},
      {"?name=_acme-challenge&type=CNAME&value=target.example.net", "_acme-challenge.example.org.",
       "target.example.net", "CNAME"},
      // The type stays as given: no case change.
      {"?name=x&type=cname&value=v.example.net.", "x.example.org.", "v.example.net.", "cname"},
      {"?name=x&type=Txt&value=v", "x.example.org.", "v", "Txt"},
      {"?name=a.b-c._d&type=TXT&value=any+text", "a.b-c._d.example.org.", "any text", "TXT"},
      // International letters are letters too ("验证").
      {"?name=%E9%AA%8C%E8%AF%81&type=TXT&value=v", "验证.example.org.", "v", "TXT"},
      // "+" is a blank, percent escapes decode, in names and values alike.
      {"?name=%5Fdnsauth&type=TXT&value=a+b%2Bc%20d", "_dnsauth.example.org.", "a b+c d", "TXT"},
      {"?na%6De=sub&type=TXT&value=v", "sub.example.org.", "v", "TXT"},
      // Of a repeated parameter the first value counts.
      {"?name=first&name=second&type=TXT&value=1&value=2", "first.example.org.", "1", "TXT"},
      // A pair that does not decode is dropped on its own; the next value then counts.
      {"?name=x&type=TXT&value=%zz&value=ok", "x.example.org.", "ok", "TXT"},
      {"?name=x&type=TXT&value=a;b&value=ok", "x.example.org.", "ok", "TXT"},
      // The fragment is not part of the query.
      {"?name=x&type=TXT&value=v#value=w", "x.example.org.", "v", "TXT"},
      {"?&&name=x&type=TXT&value==v", "x.example.org.", "=v", "TXT"},
  };
  for (const auto& c : cases) {
    auto info = GetChallengeInfoCustom("example.org", c.token, "key-auth");
    ASSERT_TRUE(info.has_value()) << c.token << ": " << info.error().Message();
    EXPECT_EQ(info->fqdn, c.fqdn) << c.token;
    EXPECT_EQ(info->effective_fqdn, c.fqdn) << c.token;  // never follows CNAMEs
    EXPECT_EQ(info->value, c.value) << c.token;
    EXPECT_EQ(info->type, c.type) << c.token;
  }
}

TEST(GetChallengeInfoCustom, MalformedTokensAreErrorsQuotingTheWholeToken) {
  struct Case {
    std::string token;
    std::string want;
  } cases[] = {
      {"?type=TXT&value=v", "name parameter is missing in token: ?type=TXT&value=v"},
      {"?name=&type=TXT&value=v", "name parameter is missing in token: ?name=&type=TXT&value=v"},
      {"?name=x&value=v", "type parameter is missing in token: ?name=x&value=v"},
      {"?name=x&type=TXT", "value parameter is missing in token: ?name=x&type=TXT"},
      {"?name=x&type=TXT&value", "value parameter is missing in token: ?name=x&type=TXT&value"},
      // Tested in the order name, type, value.
      {"?value=v", "name parameter is missing in token: ?value=v"},
      {"?", "name parameter is missing in token: ?"},
      // Not a URL reference at all.
      {"?name=x\x01&type=TXT&value=v", "could not parse token: ?name=x\x01&type=TXT&value=v"},
      {"?name=x&type=TXT&value=v#%zz", "could not parse token: ?name=x&type=TXT&value=v#%zz"},
  };
  for (const auto& c : cases) {
    auto info = GetChallengeInfoCustom("example.org", c.token, "key-auth");
    ASSERT_FALSE(info.has_value()) << c.token;
    EXPECT_EQ(info.error().Message(), c.want);
  }
}

// The token comes from the ACME server: only a TXT or CNAME record below the domain, and a CNAME
// only to a host name.
TEST(GetChallengeInfoCustom, RecordsOutsideTheValidationFormAreRefused) {
  const std::string label63(63, 'a');
  struct Case {
    std::string token;
    std::string parameter;
  } cases[] = {
      {"?name=x&type=A&value=127.0.0.1", "type"},
      {"?name=x&type=MX&value=10+mail.example.net", "type"},
      {"?name=x&type=TXT%3B+rm&value=v", "type"},
      {"?name=x&type=TXT+&value=v", "type"},
      {"?name=a+b&type=TXT&value=v", "name"},
      {"?name=a..b&type=TXT&value=v", "name"},
      {"?name=..&type=TXT&value=v", "name"},
      {"?name=.x&type=TXT&value=v", "name"},
      {"?name=x.&type=TXT&value=v", "name"},
      {"?name=a/b&type=TXT&value=v", "name"},
      {"?name=%2A&type=TXT&value=v", "name"},
      {"?name=a%E3%80%82b&type=TXT&value=v", "name"},  // an ideographic full stop
      {"?name=a%E3%80%80b&type=TXT&value=v", "name"},  // an ideographic blank
      {"?name=" + label63 + "a&type=TXT&value=v", "name"},
      {"?name=x&type=CNAME&value=a+b.example.net", "value"},
      {"?name=x&type=cname&value=target..example.net", "value"},
      {"?name=x&type=CNAME&value=http%3A%2F%2Fexample.net", "value"},
  };
  for (const auto& c : cases) {
    auto info = GetChallengeInfoCustom("example.org", c.token, "key-auth");
    ASSERT_FALSE(info.has_value()) << c.token;
    const std::string& text = info.error().Message();
    EXPECT_TRUE(text.starts_with(c.parameter + " parameter is invalid in token for example.org ("))
        << text;
    EXPECT_TRUE(text.ends_with("): " + c.token)) << text;
  }
  // The longest label still fits.
  EXPECT_TRUE(GetChallengeInfoCustom("example.org", "?name=" + label63 + "&type=TXT&value=v", "k"));
}

TEST(GetChallengeInfo, StandardRecordHoldsTheDigestOfTheKeyAuthorization) {
  ScopedEnv env{{"VELA_DISABLE_CNAME_SUPPORT", "true"}};
  // SHA-256("abc") in unpadded base64url.
  const std::string want_value = "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0";

  const ChallengeInfo info = GetChallengeInfo("example.org", "abc");
  EXPECT_EQ(info.fqdn, "_acme-challenge.example.org.");
  EXPECT_EQ(info.effective_fqdn, "_acme-challenge.example.org.");
  EXPECT_EQ(info.value, want_value);
  EXPECT_EQ(info.value.size(), 43u);
  EXPECT_EQ(info.type, "TXT");

  // An ordinary token (no leading "?") or none gives the same standard record.
  for (const char* token : {"", "DGyRejmCefe7v4NfDGDKfA", "name=x&type=TXT&value=v"}) {
    auto custom = GetChallengeInfoCustom("example.org", token, "abc");
    ASSERT_TRUE(custom.has_value()) << token;
    EXPECT_EQ(custom->fqdn, info.fqdn) << token;
    EXPECT_EQ(custom->value, want_value) << token;
    EXPECT_EQ(custom->type, "TXT") << token;
  }
}

// CNAME following is on unless VELA_DISABLE_CNAME_SUPPORT holds one of the true texts.
TEST(GetChallengeInfo, EffectiveNameFollowsCnamesUnlessSwitchedOff) {
  fakes::DnsStub dns;
  dns.Set("_acme-challenge.example.org.", "CNAME",
          {.answer = {"_acme-challenge.example.org. 60 IN CNAME delegated.example.net."}});
  const auto saved = RecursiveNameservers();
  SetRecursiveNameservers({dns.address()});

  struct Case {
    const char* setting;  // nullptr: not set
    std::string want;
  } cases[] = {
      {nullptr, "delegated.example.net."},
      {"yes", "delegated.example.net."},  // not one of the accepted texts
      {"0", "delegated.example.net."},
      {"1", "_acme-challenge.example.org."},
      {"True", "_acme-challenge.example.org."},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.setting != nullptr) {
      env.Set("VELA_DISABLE_CNAME_SUPPORT", c.setting);
    } else {
      env.Unset("VELA_DISABLE_CNAME_SUPPORT");
    }
    const ChallengeInfo info = GetChallengeInfo("example.org", "abc");
    EXPECT_EQ(info.fqdn, "_acme-challenge.example.org.");
    EXPECT_EQ(info.effective_fqdn, c.want) << (c.setting ? c.setting : "(unset)");
  }
  SetRecursiveNameservers(saved);
}

}  // namespace
}  // namespace quillon::acme
