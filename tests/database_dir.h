// A fresh directory laid out as the program's own, made the current directory for the object's
// lifetime: data/data.db holds the program's schema, where the libraries look for the database.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/schema.h"
#include "test_support.h"

namespace quillon::testing {

class DatabaseDir {
 public:
  DatabaseDir() : old_cwd_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directories("data");
    EXPECT_TRUE(storage::CreateSchema("data/data.db").has_value());
  }
  ~DatabaseDir() { std::filesystem::current_path(old_cwd_); }
  DatabaseDir(const DatabaseDir&) = delete;
  DatabaseDir& operator=(const DatabaseDir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path old_cwd_;
};

}  // namespace quillon::testing
