/*
 * Writes through a Logger into a real file in a temporary directory, then reads the whole file
 * back and compares its text, so a lost, doubled or misplaced line shows up. Each Logger lives in
 * an inner scope and is gone before the file is read. One test never gets a Logger and looks at
 * the type of the error instead.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/secret_values.h"
#include "test_support.h"

namespace quillon::log {
namespace {

TEST(Logger, AppendsFramedLinesAndCreatesItsDirectory) {
  testing::TempDir dir;
  const auto path = dir.path() / "logs" / "run.log";
  testing::WriteFile(dir.path() / "keep", "");
  {
    auto first = Logger::NewLogger(path.string());
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    first->Info("开始申请证书");
    // The message ends in a space and the arguments are joined with another, hence the two spaces
    // in the expected text.
    first->Error("申请证书失败, ", core::Error("E"));
    first->Debug("trailing\n\n");
    first->WriteLine("[INFO] acme line without frame");
  }
  {
    // Opening the same path again must append: the expected text holds the lines of both loggers.
    auto second = Logger::NewLogger(path.string());
    second->Info("multi\nline", 3);
  }
  const std::string text = testing::ReadFile(path);
  const std::string t = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
  const std::regex want("\\[INFO\\] " + t + " - 开始申请证书\n" + "\\[ERROR\\] " + t +
                        " - 申请证书失败,  E\n" + "\\[DEBUG\\] " + t + " - trailing\n" +
                        "\\[INFO\\] acme line without frame\n" + "\\[INFO\\] " + t +
                        " - multi\nline 3\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST(Logger, UncreatableDirectoryIsATypedError) {
  testing::TempDir dir;
  // A plain file already holds the name, so the directory cannot be created, whatever rights the
  // test runs with.
  testing::WriteFile(dir.path() / "logs", "a file where the directory should be");
  auto logger = Logger::NewLogger((dir.path() / "logs" / "run.log").string());
  ASSERT_FALSE(logger.has_value());
  EXPECT_TRUE(logger.error().Has<LogDirError>());
}

// Framed lines and the ACME client's plain lines alike.
TEST(Logger, MasksSecretsInTheUrlsOfALine) {
  testing::TempDir dir;
  const auto path = dir.path() / "run.log";
  {
    auto logger = Logger::NewLogger(path.string());
    ASSERT_TRUE(logger.has_value());
    logger->Error("部署证书失败, err:", core::Error(R"(Post "https://u:pw@h/x?access_token=t0k")"));
    logger->WriteLine("[INFO] GET https://h/y?sign=s1g&id=7");
    // By value: a registered secret echoed in any form, under any name or none.
    core::RegisterSecret("echoed-api-secret");
    logger->Error("返回值解析失败: {\"ApiKey\":\"echoed-api-secret\"}, pw=echoed-api-secret");
    // Registered secrets belong to the process, not to this logger; left in place they would mask
    // text in later tests.
    core::ClearSecretsForTest();
  }
  const std::string text = testing::ReadFile(path);
  EXPECT_NE(text.find(R"(Post "https://u:******@h/x?access_token=******")"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[INFO] GET https://h/y?sign=******&id=7\n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(返回值解析失败: {"ApiKey":"******"}, pw=******)"), std::string::npos)
      << text;
  // The first entry is "pw@", not "pw": the third line rightly keeps its "pw=".
  for (const char* secret : {"pw@", "t0k", "s1g", "echoed-api-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace quillon::log
