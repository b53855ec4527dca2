// A working directory for deployment tests: data/data.db with its tables (credential records
// live there), the run log, and helpers to store a credential record and build a target.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "log/logger.h"
#include "test_support.h"

namespace quillon::deploy::testing {

inline constexpr char kTestKey[] =
    "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIKEY\n-----END PRIVATE KEY-----\n";
inline constexpr char kTestCert[] =
    "-----BEGIN CERTIFICATE-----\nLEAF\n-----END CERTIFICATE-----\n"
    "-----BEGIN CERTIFICATE-----\nINTERMEDIATE\n-----END CERTIFICATE-----\n";

// A matching private key and self-signed certificate, for targets whose services parse them.
struct KeyAndCert {
  std::string key;
  std::string cert;
};
KeyAndCert MakeKeyAndCert();

// Changes into a fresh temporary directory for the object's lifetime.
class DeployEnv {
 public:
  DeployEnv();
  ~DeployEnv();
  DeployEnv(const DeployEnv&) = delete;
  DeployEnv& operator=(const DeployEnv&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }
  log::Logger& logger() { return logger_; }
  std::string RunLog() const;

  // Stores `access` (its JSON text) as a credential record and returns the id as text.
  std::string AddAccess(const core::Json& access, const std::string& type = "");
  std::string AddAccessText(const std::string& json_text, const std::string& type = "");

  // `fields` plus provider_id (when not empty) and the test certificate.
  static core::Json Target(core::Json fields, const std::string& provider_id);
  // `target` with `changes` applied; a null member removes that key.
  static core::Json Patched(core::Json target, const core::Json& changes);

 private:
  quillon::testing::TempDir dir_;
  std::filesystem::path old_;
  log::Logger logger_;
};

}  // namespace quillon::deploy::testing
