#include "crypto/pem.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::crypto {
namespace {

TEST(PemTest, EncodeThenDecodeKeepsBytesForEveryPaddingLength) {
  std::string der;
  for (int size = 0; size < 100; ++size) {
    const std::string pem = EncodePem("TEST DATA", der);
    const auto block = FirstPemBlock(pem);
    ASSERT_TRUE(block) << size;
    EXPECT_EQ(block->type, "TEST DATA");
    EXPECT_EQ(block->bytes, der) << size;
    der += static_cast<char>(size * 37 + 200);  // all byte values, high bit included
  }
}

TEST(PemTest, EncodeWritesLinesOfSixtyFour) {
  EXPECT_EQ(EncodePem("X", "abc"), "-----BEGIN X-----\nYWJj\n-----END X-----\n");
  EXPECT_EQ(EncodePem("X", ""), "-----BEGIN X-----\n-----END X-----\n");
  std::string line;
  for (int i = 0; i < 16; ++i) line += "YWFh";
  // 48 bytes fill one line exactly: no empty line follows it.
  EXPECT_EQ(EncodePem("X", std::string(48, 'a')),
            "-----BEGIN X-----\n" + line + "\n-----END X-----\n");
  EXPECT_EQ(EncodePem("X", std::string(49, 'a')),
            "-----BEGIN X-----\n" + line + "\nYQ==\n-----END X-----\n");
}

TEST(PemTest, FindsTheFirstWellFormedBlock) {
  struct Case {
    const char* name;
    std::string text;
    const char* type;  // nullptr: no block
    std::string bytes;
  };
  const Case cases[] = {
      {"text around", "junk\n-----BEGIN A-----\nYWJj\n-----END A-----\ntrailer", "A", "abc"},
      {"crlf line ends", "-----BEGIN A-----\r\nYW\r\nJj\r\n-----END A-----\r\n", "A", "abc"},
      {"first of two",
       "-----BEGIN A-----\nYQ==\n-----END A-----\n-----BEGIN B-----\nYg==\n"
       "-----END B-----\n",
       "A", "a"},
      {"headers skipped",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
       "DEK-Info: AES-128-CBC,00\n\nYWJj\n-----END RSA PRIVATE KEY-----\n",
       "RSA PRIVATE KEY", "abc"},
      {"bad base64 skipped",
       "-----BEGIN A-----\nY!!j\n-----END A-----\n-----BEGIN B-----\nYg==\n"
       "-----END B-----\n",
       "B", "b"},
      {"mismatched end skipped", "-----BEGIN A-----\nYQ==\n-----END B-----\n", nullptr, ""},
      {"no end", "-----BEGIN A-----\nYWJj\n", nullptr, ""},
      {"begin not at line start", "x-----BEGIN A-----\nYWJj\n-----END A-----\n", nullptr, ""},
      {"missing padding", "-----BEGIN A-----\nYQ\n-----END A-----\n", nullptr, ""},
      {"data after padding", "-----BEGIN A-----\nYQ==YQ==\n-----END A-----\n", nullptr, ""},
      {"empty", "", nullptr, ""},
  };
  for (const Case& c : cases) {
    const auto block = FirstPemBlock(c.text);
    if (c.type == nullptr) {
      EXPECT_FALSE(block) << c.name;
      continue;
    }
    ASSERT_TRUE(block) << c.name;
    EXPECT_EQ(block->type, c.type) << c.name;
    EXPECT_EQ(block->bytes, c.bytes) << c.name;
  }
}

TEST(PemTest, NextBlockWalksTheBlocksInOrder) {
  const std::string text =
      "head\n-----BEGIN A-----\nYQ==\n-----END A-----\n"
      "-----BEGIN BAD-----\nY!!j\n-----END BAD-----\n"
      "between\n-----BEGIN B-----\nYg==\n-----END B-----\ntail\n";
  std::string_view rest = text;
  auto first = NextPemBlock(rest);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, "A");
  EXPECT_EQ(rest.substr(0, 19), "-----BEGIN BAD-----");  // the rest starts after the END line
  auto second = NextPemBlock(rest);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->type, "B");
  EXPECT_EQ(second->bytes, "b");
  EXPECT_EQ(rest, "tail\n");
  EXPECT_FALSE(NextPemBlock(rest));
  EXPECT_TRUE(rest.empty());

  std::string_view unterminated = "-----BEGIN A-----\nYQ==\n-----END A-----";
  EXPECT_TRUE(NextPemBlock(unterminated));
  EXPECT_TRUE(unterminated.empty());
}

}  // namespace
}  // namespace quillon::crypto
