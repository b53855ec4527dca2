// The web-root HTTP-01 provider ("local"): writes the key authorization, or the contents a
// custom-file token names, into a local web server's document root.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "acme/provider.h"
#include "core/result.h"

namespace quillon::dnsprov {

class HTTPProvider : public acme::ChallengeProvider {
 public:
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Removes the file the last Present wrote.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  friend core::Result<std::shared_ptr<HTTPProvider>> NewHTTPProvider(const std::string& path);
  explicit HTTPProvider(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path root_;
  std::filesystem::path challenge_path_;
};

// Fails with "webroot path does not exist" when nothing is at `path`.
core::Result<std::shared_ptr<HTTPProvider>> NewHTTPProvider(const std::string& path);

}  // namespace quillon::dnsprov
