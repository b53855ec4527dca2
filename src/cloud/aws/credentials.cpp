/*
 * Looks up keys and region in the environment first and then in the INI files of the selected
 * profile. DefaultChainCredentials stops at the first place that holds a key, and half a pair
 * there ends the search with an error instead of moving on. ReadIni turns a file into sections,
 * ConfigProfile picks the one for the profile, and FromSection judges whether its keys are
 * complete. Nothing is cached: each call reads the environment and files anew.
 */
#include "cloud/aws/credentials.h"

#include <fstream>
#include <map>
#include <optional>

#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"

namespace quillon::cloud::aws {
namespace {

using Section = std::map<std::string, std::string>;

// The sections of an INI file by name; keys lower case. A missing or unreadable file has none.
// Indented lines below a key (nested settings such as "s3 =") are skipped.
std::map<std::string, Section> ReadIni(const std::string& path) {
  std::map<std::string, Section> sections;
  std::ifstream in(path);
  std::string line;
  // Points into the map, which is sound because std::map keeps its elements in place when others
  // are added. While it is null, before the first header, key lines are dropped.
  Section* current = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Taken from the raw line, because trimming removes the evidence. It affects key lines only:
    // an indented header still opens a section.
    const bool indented = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    const std::string_view text = core::TrimSpace(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    // A lone "[" fails the second test, so the text has at least two characters and size() - 2
    // cannot wrap around.
    if (text.front() == '[' && text.back() == ']') {
      const std::string name(core::TrimSpace(text.substr(1, text.size() - 2)));
      // A header that appears twice reopens the same section: its keys are merged and a later
      // value replaces an earlier one.
      current = &sections[name];
      continue;
    }
    // Splits at the first "=", so a value may contain more of them: "k = ab=cd" gives "ab=cd".
    const auto eq = text.find('=');
    if (current == nullptr || indented || eq == std::string_view::npos) continue;
    (*current)[core::AsciiLower(core::TrimSpace(text.substr(0, eq)))] =
        std::string(core::TrimSpace(text.substr(eq + 1)));
  }
  return sections;
}

// A path from the variable is used as it stands, with no expansion of "~".
std::string HomeFile(const char* variable, const char* name) {
  std::string path = core::GetEnv(variable);
  if (!path.empty()) return path;
  return core::GetEnv("HOME") + "/.aws/" + name;
}

std::string Profile() {
  std::string profile = core::GetEnv("AWS_PROFILE");
  return profile.empty() ? "default" : profile;
}

// The profile's section of the config file, which names it "profile NAME" ("default" alone for
// the default profile).
std::optional<Section> ConfigProfile(const std::string& path, const std::string& profile) {
  auto sections = ReadIni(path);
  // For the profile "default", a section "[profile default]" wins over "[default]". Any other
  // profile has no fallback to "[default]".
  if (auto it = sections.find("profile " + profile); it != sections.end()) return it->second;
  if (profile == "default") {
    if (auto it = sections.find("default"); it != sections.end()) return it->second;
  }
  return std::nullopt;
}

// A missing key and an empty value look the same to the callers, so "aws_access_key_id =" counts
// as no key.
std::string Value(const Section& section, const std::string& key) {
  const auto it = section.find(key);
  return it == section.end() ? "" : it->second;
}

// The keys of a section: nullopt when it holds none; an error when it holds only one of them.
core::Result<std::optional<Credentials>> FromSection(const Section& section,
                                                     const std::string& where) {
  Credentials found{Value(section, "aws_access_key_id"), Value(section, "aws_secret_access_key"),
                    Value(section, "aws_session_token")};
  // A session token alone does not count as credentials; the caller goes on to the next place.
  if (found.access_key_id.empty() && found.secret_access_key.empty()) return std::nullopt;
  if (found.access_key_id.empty() || found.secret_access_key.empty()) {
    return core::Fail(core::Sprintf(
        "partial credentials in %s: aws_access_key_id and aws_secret_access_key go together",
        where));
  }
  return found;
}

}  // namespace

core::Result<Credentials> DefaultChainCredentials() {
  Credentials env{core::GetEnv("AWS_ACCESS_KEY_ID"), core::GetEnv("AWS_SECRET_ACCESS_KEY"),
                  core::GetEnv("AWS_SESSION_TOKEN")};
  if (env.session_token.empty()) env.session_token = core::GetEnv("AWS_SECURITY_TOKEN");
  // Either key commits the chain to the environment, so a half-set pair is reported rather than
  // hidden by keys from a file.
  if (!env.access_key_id.empty() || !env.secret_access_key.empty()) {
    if (env.access_key_id.empty() || env.secret_access_key.empty()) {
      return core::Fail(
          "partial credentials in the environment: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY go "
          "together");
    }
    return env;
  }

  const std::string profile = Profile();
  const std::string credentials_file = HomeFile("AWS_SHARED_CREDENTIALS_FILE", "credentials");
  const std::string config_file = HomeFile("AWS_CONFIG_FILE", "config");
  const auto shared = ReadIni(credentials_file);
  // The credentials file names its sections by the bare profile, "[dev]", so the lookup skips the
  // "profile " prefix that ConfigProfile adds.
  if (const auto it = shared.find(profile); it != shared.end()) {
    auto found =
        FromSection(it->second, core::Sprintf("profile %q of %s", profile, credentials_file));
    if (!found) return core::Fail(found.error());
    // The result has two layers: the test above catches a broken section, this one an absent pair.
    // A section without keys falls through to the config file.
    if (*found) return **found;
  }
  if (const auto section = ConfigProfile(config_file, profile)) {
    auto found = FromSection(*section, core::Sprintf("profile %q of %s", profile, config_file));
    if (!found) return core::Fail(found.error());
    if (*found) return **found;
  }
  return core::Fail(core::Sprintf(
      "no credentials in the environment (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY) or in profile "
      "%q of %s or %s",
      profile, credentials_file, config_file));
}

std::string DefaultRegion() {
  for (const char* variable : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    std::string region = core::GetEnv(variable);
    if (!region.empty()) return region;
  }
  const auto section = ConfigProfile(HomeFile("AWS_CONFIG_FILE", "config"), Profile());
  // A "region" in the shared credentials file has no effect, as only the config file is consulted.
  return section ? Value(*section, "region") : "";
}

}  // namespace quillon::cloud::aws
