// `list -json` and `show -json` through the whole program: records with and without certificate
// and configurations, read back by a JSON parser; credentials masked as `show` masks them; -json
// refused on every other command.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"

namespace quillon::testing {
namespace {

using nlohmann::json;

// The fixture adds three orders through the program and then fills columns of the second and third
// directly, so no issuance or deployment has to run. Most checks go through RunJson, which looks
// for leaked credentials in the raw output before parsing it. The list test fixes the exact shape
// of a record, and the show test builds on it by requiring the same object plus the two
// configurations. The last test covers how the option is refused and what the help says.
std::string TokenNumber(int n) { return "json-token-000000" + std::to_string(100 + n); }

// "2026-03-01 12:00:00 +0000 UTC" -> "2026-03-01T12:00:00Z".
std::string Rfc3339(const core::Time& time) {
  // Characters 0 to 9 are the date and 11 to 18 the time; whatever follows, the offset and zone
  // name, is dropped and replaced by Z.
  std::string text = time.ToUtc().String();
  return text.substr(0, 10) + "T" + text.substr(11, 8) + "Z";
}

// GoogleTest builds a new fixture for each test, so ids start at 1 every time and the tests can
// address records by number.
class JsonViews : public ::testing::Test {
 protected:
  // 1: only added. 2: a certificate with 40 and a half days left, both configurations with
  // credentials, statuses. 3: an apply configuration that does not decode, nothing else.
  void SetUp() override {
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    for (int n = 1; n <= 3; ++n) {
      service_.AddOrder(TokenNumber(n),
                        {"n" + std::to_string(n) + ".test,www.n" + std::to_string(n) + ".test",
                         "https://127.0.0.1:14000/dir", "2027-06-30 23:59:59"});
      ASSERT_EQ(program_.Run({"add"}, TokenNumber(n) + "\n").exit_status, 0);
    }
    // The extra half day keeps days_left steady: 40.5 days rounds down to 40 and still does some
    // hours later, while exactly 40 would drop to 39 as soon as any time passed.
    const auto stored = MakeStoredCert(40.5);
    auto validity = crypto::ParseValidity(stored.cert);
    ASSERT_TRUE(validity.has_value());
    validity_ = *validity;
    SetColumns(
        program_, TokenNumber(2),
        {{"key", stored.key},
         {"cert", stored.cert},
         {"start_time", validity_.not_before.ToUtc().String()},
         {"end_time", validity_.not_after.ToUtc().String()},
         {"apply_provider_config",
          R"({"n2.test":{"access_key_id":"LTAIid","access_key_secret":"s3cret","provider":"aliyun"}})"},
         {"apply_status", "申请成功"},
         {"deploy_provider_config",
          R"([{"host":"192.0.2.7","keyPath":"/etc/k","password":"hunter2","private_key":"PEM-KEY","provider":"ssh","user":"root"}])"},
         {"deploy_status", "部署失败, dial tcp 192.0.2.7:22: i/o timeout"}});
    // Non-empty but undecodable text separates "a configuration is present" from "a configuration
    // can be read"; the two views are checked on that difference.
    SetColumns(program_, TokenNumber(3), {{"apply_provider_config", "{not json"}});
  }

  // Uses EXPECT throughout because ASSERT cannot be used in a function that returns a value.
  // Output that is not JSON makes json::parse throw, which also fails the test.
  json RunJson(const std::vector<std::string>& args) {
    const auto run = program_.Run(args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
    // Searching the raw text finds a secret in whatever field it turns up, including ones no test
    // compares.
    EXPECT_EQ(run.out.find("hunter2"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("s3cret"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("PEM-KEY"), std::string::npos) << run.out;
    return json::parse(run.out);
  }

  fakes::CertService service_;
  InstalledProgram program_;
  crypto::Validity validity_;
};

TEST_F(JsonViews, ListPrintsEveryRecordAsOneArray) {
  const json list = RunJson({"list", "-json"});
  ASSERT_TRUE(list.is_array());
  // Fatal, because the code below indexes up to list[2] and reading past the end of a const array
  // is undefined.
  ASSERT_EQ(list.size(), 3u) << list.dump();

  // Alphabetical because nlohmann::json keeps object keys sorted. The comparison therefore proves
  // that no key is missing or extra, but says nothing about the order in which the program prints
  // them.
  const std::vector<std::string> keys = {"apply_status", "days_left",        "deploy_status",
                                         "domains",      "has_apply_config", "has_deploy_config",
                                         "id",           "not_after",        "not_before",
                                         "order_expire", "order_status",     "token"};
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::vector<std::string> seen;
    for (const auto& [key, value] : list[i].items()) seen.push_back(key);
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(list[i]["id"], i + 1);  // ascending ids
    EXPECT_EQ(list[i]["token"], TokenNumber(static_cast<int>(i) + 1));
    // The order's end in China Standard Time, in UTC.
    EXPECT_EQ(list[i]["order_expire"], "2027-06-30T15:59:59Z");
    EXPECT_EQ(list[i]["order_status"], "正常");
  }

  const json& added = list[0];
  EXPECT_EQ(added["domains"], json::array({"n1.test", "www.n1.test"}));
  // The keys are there with null values, so a reader can tell "no certificate" from a certificate
  // with 0 days left.
  for (const char* key : {"not_before", "not_after", "days_left"}) {
    EXPECT_TRUE(added[key].is_null()) << key;
  }
  EXPECT_EQ(added["apply_status"], "");
  EXPECT_EQ(added["has_apply_config"], false);
  EXPECT_EQ(added["has_deploy_config"], false);

  const json& issued = list[1];
  EXPECT_EQ(issued["not_before"], Rfc3339(validity_.not_before));
  EXPECT_EQ(issued["not_after"], Rfc3339(validity_.not_after));
  EXPECT_EQ(issued["days_left"], 40);
  EXPECT_EQ(issued["apply_status"], "申请成功");
  EXPECT_EQ(issued["deploy_status"], "部署失败, dial tcp 192.0.2.7:22: i/o timeout");
  EXPECT_EQ(issued["has_apply_config"], true);
  EXPECT_EQ(issued["has_deploy_config"], true);

  EXPECT_EQ(list[2]["has_apply_config"], true);  // present, even though it does not decode
  EXPECT_EQ(list[2]["has_deploy_config"], false);
  EXPECT_TRUE(list[2]["not_after"].is_null());

  // The table is what it was: -json=false is the plain listing.
  EXPECT_EQ(program_.Run({"list", "-json=false"}).out, program_.Run({"list"}).out);
}

TEST_F(JsonViews, ShowAddsTheConfigurationsMaskedAsTheTableMasksThem) {
  const json list = RunJson({"list", "-json"});
  const json issued = RunJson({"show", "2", "-json"});
  // The id and the token select the same record, and one or two dashes before the option make no
  // difference.
  EXPECT_EQ(RunJson({"show", TokenNumber(2), "--json"}), issued);

  // With the two configurations taken out, what `show` prints must equal the list's element for
  // the same record, so a field added to one view only fails here.
  json rest = issued;
  rest.erase("apply_config");
  rest.erase("deploy_config");
  EXPECT_EQ(rest, list[1]);
  // Only the secret is replaced; the key id and provider stay readable. Both sides are parsed, so
  // spacing does not matter.
  EXPECT_EQ(issued["apply_config"],
            json::parse(R"({"n2.test":{"access_key_id":"LTAIid","access_key_secret":"******",
                            "provider":"aliyun"}})"));
  // keyPath stays visible because it is only a path, while private_key holds the key itself and is
  // masked.
  EXPECT_EQ(issued["deploy_config"],
            json::parse(R"([{"host":"192.0.2.7","keyPath":"/etc/k","password":"******",
                             "private_key":"******","provider":"ssh","user":"root"}])"));

  const json added = RunJson({"show", "1", "-json"});
  EXPECT_TRUE(added["apply_config"].is_null());
  EXPECT_TRUE(added["deploy_config"].is_null());
  // Text that does not decode has no fields to mask one by one, so the whole value becomes a
  // single masked string instead of null.
  EXPECT_EQ(RunJson({"show", "3", "-json"})["apply_config"], "******");

  // Run directly, since the answer is plain text even with -json and RunJson would throw on it.
  const auto missing = program_.Run({"show", "42", "-json"});
  EXPECT_EQ(missing.out, "未找到证书\n");
  EXPECT_EQ(missing.exit_status, 0);
}

TEST_F(JsonViews, JsonOnAnyOtherCommandIsAnOptionError) {
  const std::string refused =
      "flag provided but not defined: -json\nusage: quillon list -json | quillon show ID -json\n";
  // The option is caught after a missing argument, after valid or surplus ones, with two dashes
  // and with a value. The message is the same for all of them and names it -json.
  const std::vector<std::vector<std::string>> cases = {
      {"add", "-json"},          {"delete", "1", "-json"},
      {"apply", "all", "-json"}, {"apply", "1", "x", "-json"},
      {"renew", "1", "--json"},  {"deploy", "-json"},
      {"version", "-json"},      {"help", "-json=true"}};
  for (const auto& args : cases) {
    const auto run = program_.Run(args, TokenNumber(1) + "\n");
    EXPECT_EQ(run.exit_status, 2) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_EQ(run.err, refused) << args[0];
  }
  EXPECT_EQ(Column(program_, TokenNumber(1), "id"), "1");  // delete did not run

  const auto help = program_.Run({"list", "-help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "Usage of list:\n  -json\n    \t以JSON格式输出\n");
  // A misspelt option on a command that does have -json gets that command's own usage, unlike the
  // two-line text above.
  const auto unknown = program_.Run({"show", "1", "-jsno"});
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_TRUE(unknown.err.starts_with("flag provided but not defined: -jsno\nUsage of show:\n"))
      << unknown.err;
}

}  // namespace
}  // namespace quillon::testing
