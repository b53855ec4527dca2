/*
 * Checks the store that remembers a record ID for each challenge token, and the helper that turns
 * a challenge value into the text a DNS service expects. The store is used first from one thread
 * and then from four at once, each with its own tokens. The helper is run over its quoting forms
 * with awkward characters, and over the CNAME type, which it leaves bare.
 */
#include "dnsprov/record_book.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dnsprov/record_value.h"

namespace quillon::dnsprov {
namespace {

TEST(RecordBook, PutGetRemove) {
  RecordBook book;
  EXPECT_FALSE(book.Get("token-a").has_value());  // CleanUp of a token never presented
  book.Put("token-a", "rec-1");
  book.Put("token-b", "rec-2");
  book.Put("token-a", "rec-3");  // a second create for the same token replaces the ID
  EXPECT_EQ(book.Get("token-a"), "rec-3");
  book.Remove("token-a");
  EXPECT_FALSE(book.Get("token-a").has_value());
  EXPECT_EQ(book.Get("token-b"), "rec-2");
  book.Remove("never-there");
}

TEST(RecordBook, SharedBetweenThreads) {
  RecordBook book;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&book, t] {
      for (int i = 0; i < 200; ++i) {
        // The thread number keeps the tokens apart, so each read must return the thread's own
        // value while the others change the book.
        const std::string token = std::to_string(t) + "-" + std::to_string(i);
        book.Put(token, "id" + token);
        EXPECT_EQ(book.Get(token), "id" + token);
        // Even numbers are removed again, so after the join "3-198" is gone and "3-199" remains.
        if (i % 2 == 0) book.Remove(token);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(book.Get("3-198").has_value());
  EXPECT_EQ(book.Get("3-199"), "id3-199");
}

TEST(RecordValue, FormsAndTheCnameException) {
  const acme::ChallengeInfo txt{"_a.example.org.", "_a.example.org.", "va\"l\\ue\n中", "TXT"};
  EXPECT_EQ(RecordValue(txt, ValueForm::kAsIs), "va\"l\\ue\n中");
  EXPECT_EQ(RecordValue(txt, ValueForm::kDoubleQuoted), "\"va\"l\\ue\n中\"");  // nothing escaped
  EXPECT_EQ(RecordValue(txt, ValueForm::kQuotedWithEscapes), "\"va\\\"l\\\\ue\\n中\"");
  // Control characters become two-digit hex escapes, while the newline above has its short form
  // and the Chinese character passes unchanged.
  EXPECT_EQ(RecordValue({"", "", "\x01\x7f", "TXT"}, ValueForm::kQuotedWithEscapes),
            "\"\\x01\\x7f\"");

  const acme::ChallengeInfo cname{"_a.example.org.", "_a.example.org.", "target.example.net",
                                  "CNAME"};
  EXPECT_EQ(RecordValue(cname, ValueForm::kDoubleQuoted), "target.example.net");
  EXPECT_EQ(RecordValue(cname, ValueForm::kQuotedWithEscapes), "target.example.net");
  // Only the exact upper-case type is exempt.
  const acme::ChallengeInfo lower{"", "", "target.example.net", "cname"};
  EXPECT_EQ(RecordValue(lower, ValueForm::kDoubleQuoted), "\"target.example.net\"");

  EXPECT_EQ(UnFqdn("example.org."), "example.org");
  EXPECT_EQ(UnFqdn("example.org"), "example.org");
  // Empty input has no last character to inspect and must come back empty.
  EXPECT_EQ(UnFqdn(""), "");
}

}  // namespace
}  // namespace quillon::dnsprov
