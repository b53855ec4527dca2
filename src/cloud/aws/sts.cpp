/*
 * Trades the caller's AWS credentials for temporary ones of a role and keeps them until they near
 * expiry. AssumeRole makes one form POST through the given client and reads the XML answer;
 * Retrieve caches its result under a mutex and calls it again when needed. A failed renewal is
 * returned to the caller and leaves the cached entry untouched.
 */
#include "cloud/aws/sts.h"

#include <ctime>
#include <pugixml.hpp>

#include "core/format.h"

namespace quillon::cloud::aws {
namespace {

using namespace std::chrono_literals;

constexpr char kVersion[] = "2011-06-15";
constexpr char kFormType[] = "application/x-www-form-urlencoded; charset=utf-8";

// "2019-11-09T13:34:41Z" (fractions of a second allowed); nullopt when malformed.
std::optional<std::chrono::system_clock::time_point> ParseExpiration(const std::string& text) {
  std::tm utc{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
  // Parsing stops after the seconds and the remaining text is not looked at, which is how a
  // fraction and the "Z" pass.
  if (rest == nullptr) return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift the expiry by the local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

}  // namespace

core::Result<AssumedRole> AssumeRole(const Client& sts, std::string_view role_arn,
                                     std::string_view external_id, std::string_view session_name) {
  Params form = {{"Action", "AssumeRole"},
                 {"Version", kVersion},
                 {"RoleArn", std::string(role_arn)},
                 {"RoleSessionName", std::string(session_name)}};
  if (!external_id.empty()) form.emplace_back("ExternalId", std::string(external_id));
  auto body = sts.Call({.operation = "AssumeRole",
                        .method = "POST",
                        .path = "/",
                        .body = CanonicalQuery(form),
                        .content_type = kFormType});
  if (!body) return core::Fail(body.error());

  pugi::xml_document doc;
  // pugixml gives a null node for a missing child and "" for its text, so unparsable XML, a
  // different root and absent fields all end in the one check for empty values below.
  const pugi::xml_node credentials =
      doc.load_buffer(body->data(), body->size())
          ? doc.child("AssumeRoleResponse").child("AssumeRoleResult").child("Credentials")
          : pugi::xml_node();
  AssumedRole role{
      {credentials.child_value("AccessKeyId"), credentials.child_value("SecretAccessKey"),
       credentials.child_value("SessionToken")},
      {}};
  if (role.credentials.access_key_id.empty() || role.credentials.secret_access_key.empty() ||
      role.credentials.session_token.empty()) {
    return core::Fail("AssumeRole: invalid response: no credentials in the answer");
  }
  // The shortest session STS grants is 15 minutes: an unreadable expiry is taken as that.
  role.expiration = ParseExpiration(credentials.child_value("Expiration"))
                        .value_or(std::chrono::system_clock::now() + 15min);
  return role;
}

core::Result<Credentials> AssumeRoleCredentials::Retrieve() {
  // Held through the request, so concurrent callers wait and then share the one new answer.
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::system_clock::now();
  // Credentials that expire at 13:34:41 are reused until just before 13:29:41. With the 15-minute
  // fallback expiry that leaves ten minutes of reuse.
  if (current_ && now + 5min < current_->expiration) return current_->credentials;
  const std::string session = core::Sprintf(
      "quillon-%d",
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  auto role = AssumeRole(sts_, role_arn_, external_id_, session);
  if (!role) return core::Fail(core::Errorf("assume role %q: %w", role_arn_, role.error()));
  current_ = std::move(*role);
  return current_->credentials;
}

}  // namespace quillon::cloud::aws
