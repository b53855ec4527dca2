#include "deploy/deploy_env.h"

#include <gtest/gtest.h>

#include "cert_factory.h"
#include "storage/access.h"
#include "storage/schema.h"

namespace quillon::deploy::testing {
namespace {

std::filesystem::path EnterTempDir(const std::filesystem::path& dir) {
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::filesystem::create_directory("data");
  if (!storage::CreateSchema("data/data.db")) ADD_FAILURE() << "schema";
  return old;
}

}  // namespace

KeyAndCert MakeKeyAndCert() {
  auto key = quillon::testing::MakeEcKey();
  return {quillon::testing::KeyPem(key.get(), quillon::testing::KeyForm::kPkcs8),
          quillon::testing::MakeCertificatePem(key.get())};
}

DeployEnv::DeployEnv()
    : old_(EnterTempDir(dir_.path())), logger_(log::Logger::NewLogger("logs/run.log").value()) {}

DeployEnv::~DeployEnv() {
  logger_.Close();
  std::filesystem::current_path(old_);
}

std::string DeployEnv::RunLog() const { return quillon::testing::ReadFile(dir() / "logs/run.log"); }

std::string DeployEnv::AddAccess(const core::Json& access, const std::string& type) {
  return AddAccessText(core::ToJson(access), type);
}

std::string DeployEnv::AddAccessText(const std::string& json_text, const std::string& type) {
  auto id = storage::GetAccessID(json_text, type);
  if (!id) ADD_FAILURE() << id.error().Message();
  return std::to_string(id.value_or(0));
}

core::Json DeployEnv::Target(core::Json fields, const std::string& provider_id) {
  if (!provider_id.empty()) fields["provider_id"] = provider_id;
  fields["certificate"] = {{"key", kTestKey}, {"cert", kTestCert}};
  return fields;
}

core::Json DeployEnv::Patched(core::Json target, const core::Json& changes) {
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      target.erase(key);
    } else {
      target[key] = value;
    }
  }
  return target;
}

}  // namespace quillon::deploy::testing
