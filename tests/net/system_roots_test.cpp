#include "net/system_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace quillon::net {
namespace {

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The roots are libcurl's built-in bundle, every certificate of it, read once for the process.
TEST(SystemRootsTest, ReadsLibcurlsBundleOnce) {
  const auto lib = LoadCurl();
  ASSERT_TRUE(lib) << lib.error().Message();
  CURL* handle = (*lib)->easy_init();
  ASSERT_NE(handle, nullptr);
  const char* file = nullptr;
  const char* directory = nullptr;
  (*lib)->easy_getinfo(handle, CURLINFO_CAINFO, &file);
  (*lib)->easy_getinfo(handle, CURLINFO_CAPATH, &directory);

  const SystemRoots& roots = GetSystemRoots(**lib, handle);
  EXPECT_EQ(&GetSystemRoots(**lib, handle), &roots);
  (*lib)->easy_cleanup(handle);
  if (file == nullptr || !std::filesystem::exists(file)) GTEST_SKIP() << "no CA bundle here";

  ASSERT_FALSE(roots.error) << *roots.error;
  const std::size_t in_file = CountOf(testing::ReadFile(file), "-----BEGIN CERTIFICATE-----");
  EXPECT_GT(in_file, 0u);
  EXPECT_EQ(roots.certs.size(), in_file);
  EXPECT_EQ(roots.directory, directory != nullptr ? directory : "");

  X509_STORE* store = X509_STORE_new();
  AddSystemRoots(roots, store);
  EXPECT_EQ(static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))),
            roots.certs.size());
  X509_STORE_free(store);
}

}  // namespace
}  // namespace quillon::net
