// The web-root HTTP-01 provider ("local"): writes the key authorization, or the contents a
// custom-file token names, into a local web server's document root.
//
// The token comes from the ACME server, so what it may make us write is held tight: a plain token
// is base64url and lands in .well-known/acme-challenge/; a custom-file token's path must lie below
// .well-known/ of the web root (a leading "/" meaning the web root). No directory or file below the
// web root may be a symbolic link: each level is opened without following links. An existing file
// with other contents is never replaced, and clean-up removes only the file that Present created.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acme/provider.h"
#include "core/result.h"

namespace quillon::dnsprov {

class HTTPProvider : public acme::ChallengeProvider {
 public:
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Removes the file the last Present created; nothing when it created none.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  friend core::Result<std::shared_ptr<HTTPProvider>> NewHTTPProvider(const std::string& path);
  explicit HTTPProvider(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path root_;
  // The file the last Present created, as components below the root (empty: none).
  std::vector<std::string> created_;
};

// Fails with "webroot path does not exist" when nothing is at `path`.
core::Result<std::shared_ptr<HTTPProvider>> NewHTTPProvider(const std::string& path);

}  // namespace quillon::dnsprov
