/*
 * Exercises the HTTP challenge provider that writes proof files below a web root, using a
 * temporary directory and comparing what is on disk before and after. Present turns a plain or
 * custom token into a path, checks it, writes the file and notes it; CleanUp then works from that
 * note, so the two calls belong together on one provider. A refused Present must leave the tree
 * untouched and give CleanUp nothing to do.
 */
#include "dnsprov/webroot.h"

#include <gtest/gtest.h>

#include <map>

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
  // 0644 lets accounts other than the owner read the file, which a web server running under its
  // own user needs.
  EXPECT_EQ(testing::FileMode(file), 0644u);
  // The file is found from what Present noted, not from the token passed here.
  ASSERT_TRUE((*provider)->CleanUp("a.test", "", "").has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));  // directories stay
  // The note outlives a successful clean-up, so a second one goes for the same file and reports
  // that it is gone. Matching the start with rfind at position 0 leaves the system's own wording
  // after the prefix open.
  const auto again = (*provider)->CleanUp("a.test", "", "");
  EXPECT_EQ(
      again.error().Message().rfind("could not remove file in webroot after HTTP challenge: ", 0),
      0u);
}

TEST(Webroot, CustomFileTokensStayUnderTheRoot) {
  testing::TempDir root;
  auto provider = NewHTTPProvider(root.path().string()).value();
  // Three parsing rules at once: a leading slash means the web root and not the file system's
  // root, a plus sign in contents decodes to a space, and of two path parameters the first wins,
  // so x is ignored.
  ASSERT_TRUE(
      provider->Present("a.test", "?path=/.well-known/pki/v.txt&contents=hello+world&path=x", "")
          .has_value());
  EXPECT_EQ(testing::ReadFile(root.path() / ".well-known" / "pki" / "v.txt"), "hello world");

  // The tokens fail at different checks: a path that climbs out, a missing path, missing contents,
  // a raw newline that makes the query unparsable, and a plain token with characters outside its
  // alphabet. The messages quote the token as it was received.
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
  // The root has to exist when the provider is made; it is not created on demand.
  EXPECT_EQ(NewHTTPProvider((root.path() / "missing").string()).error().Message(),
            "webroot path does not exist");
}

// Everything below the web root, with the tree as it was before each token.
std::map<std::string, std::string> Tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  // By default this iterator lists a symbolic link to a directory but does not descend into it, so
  // a link to /etc adds one entry and not the contents of /etc.
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const auto relative = std::filesystem::relative(it->path(), root).string();
    // Links must be tested first, because is_regular_file() follows them: a link to a file would
    // otherwise be recorded with the contents of its target.
    if (it->is_symlink()) {
      tree[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      tree[relative] = testing::ReadFile(it->path());
    } else {
      tree[relative] = "dir";
    }
  }
  return tree;
}

// The ACME server names the file: only files below .well-known/ are written, never through a
// symbolic link, and never over a file that holds something else.
TEST(Webroot, CustomFileTokensAreHeldToWellKnownWithoutLinks) {
  testing::TempDir root;
  testing::WriteFile(root.path() / "index.php", "<?php echo 'site';");
  std::filesystem::create_directories(root.path() / ".well-known" / "pki-validation");
  // A directory link leading out of the web root. A write that followed it would land in /etc.
  std::filesystem::create_directory_symlink("/etc", root.path() / ".well-known" / "evil");
  testing::WriteFile(root.path() / ".well-known" / "pki-validation" / "kept.txt", "user's");
  // The target is relative to the link's own directory: two levels up from pki-validation is the
  // root, so writing through page would overwrite index.php.
  std::filesystem::create_symlink("../../index.php",
                                  root.path() / ".well-known" / "pki-validation" / "page");
  const auto before = Tree(root.path());
  auto provider = NewHTTPProvider(root.path().string()).value();

  // The cases follow the order of the checks. Paths that climb out or don't lie below .well-known/
  // fail while the token is read, linked directories fail while directories are prepared, and a
  // linked or differing file fails at the write. The quoted token stays as sent, while the text in
  // brackets shows the decoded path, so %00 appears there as \x00.
  struct Case {
    std::string path;
    std::string error;  // the text after "Present: "
  } cases[] = {
      {"/index.php",
       "path parameter is invalid in token: ?path=/index.php&contents=x (\"/index.php\" is not a "
       "file below .well-known/ of the web root)"},
      {"../x", "path parameter is invalid in token: ?path=../x&contents=x"},
      {"a/b.txt",
       "path parameter is invalid in token: ?path=a/b.txt&contents=x (\"a/b.txt\" is not a file "
       "below .well-known/ of the web root)"},
      {".well-known",
       "path parameter is invalid in token: ?path=.well-known&contents=x (\".well-known\" is not "
       "a file below .well-known/ of the web root)"},
      {".well-known/x%00y",
       "path parameter is invalid in token: ?path=.well-known/x%00y&contents=x "
       "(\".well-known/x\\x00y\" is not a file below .well-known/ of the web root)"},
      {".well-known/evil/passwd",
       "could not create required directories in webroot for HTTP challenge: .well-known/evil is "
       "a symbolic link"},
      {".well-known/evil/new/deeper.txt",
       "could not create required directories in webroot for HTTP challenge: .well-known/evil is "
       "a symbolic link"},
      {"/.well-known/pki-validation/page",
       "could not write file in webroot for HTTP challenge: " +
           (root.path() / ".well-known/pki-validation/page").string() + " is a symbolic link"},
      {"/.well-known/pki-validation/kept.txt",
       "could not write file in webroot for HTTP challenge: " +
           (root.path() / ".well-known/pki-validation/kept.txt").string() +
           " already exists with other contents"},
  };
  for (const auto& c : cases) {
    // The contents x differ from what kept.txt holds, which is what makes that case a conflict.
    const std::string token = "?path=" + c.path + "&contents=x";
    auto presented = provider->Present("a.test", token, "k");
    ASSERT_FALSE(presented.has_value()) << c.path;
    EXPECT_EQ(presented.error().Message(), c.error);
    // Nothing was written, so clean-up has nothing to remove.
    EXPECT_TRUE(provider->CleanUp("a.test", token, "k").has_value()) << c.path;
    EXPECT_EQ(Tree(root.path()), before) << c.path;
  }

  // The allowed counterpart: same directory, new name. Clean-up takes away the file alone, so
  // pki-validation and its other entries must match the first snapshot.
  const std::string token = "?path=/.well-known/pki-validation/f.txt&contents=proof";
  ASSERT_TRUE(provider->Present("a.test", token, "k").has_value());
  EXPECT_EQ(testing::ReadFile(root.path() / ".well-known/pki-validation/f.txt"), "proof");
  ASSERT_TRUE(provider->CleanUp("a.test", token, "k").has_value());
  EXPECT_EQ(Tree(root.path()), before);

  // The same proof already in place is served as it is and left there.
  ASSERT_TRUE(provider->Present("a.test",
                                "?path=.well-known/pki-validation/kept.txt&contents=user's", "k"));
  // Present wrote nothing, so there is nothing to delete and the user's file survives. Success
  // also shows that the note on f.txt was dropped by the new Present, since going for that file
  // again would fail.
  ASSERT_TRUE(provider->CleanUp("a.test", "", "k").has_value());
  EXPECT_EQ(Tree(root.path()), before);
}

}  // namespace
}  // namespace quillon::dnsprov
