#include "dnsprov/webroot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/format.h"
#include "net/url.h"

namespace quillon::dnsprov {
namespace {

namespace fs = std::filesystem;

// The first value of `name` in a query text, as a URL query reads it.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = pair.find('=');
    auto key = net::QueryUnescape(pair.substr(0, eq));
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return std::string();
    auto value = net::QueryUnescape(pair.substr(eq + 1));
    if (value) return *value;
  }
  return std::nullopt;
}

// Joins `relative` under `root` the way a cleaned path join does: a leading "/" of `relative`
// still lands under the root.
fs::path JoinUnder(const fs::path& root, std::string_view relative) {
  return (root / fs::path(relative).relative_path()).lexically_normal();
}

// A standard token is base64url; anything else could name a path outside the challenge folder.
bool PlainTokenIsSafe(std::string_view token) {
  return !token.empty() && token.find_first_not_of(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs"
                               "tuvwxyz0123456789-_") == std::string_view::npos;
}

// Creates `dir` and its missing parents with mode 0755 (before the umask), as a web root wants.
core::Status MakeDirectories(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return {};
  if (auto parent = MakeDirectories(dir.parent_path()); !parent) return parent;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return core::Fail(core::Sprintf("mkdir %s: %s", dir.string(), std::strerror(errno)));
  }
  return {};
}

core::Status WriteFile(const fs::path& file, const std::string& data) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  int error = errno;
  if (ok) {
    ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    error = errno;
    ok = (::close(fd) == 0) && ok;
  }
  if (!ok) {
    return core::Fail(core::Errorf(
        "could not write file in webroot for HTTP challenge: %w",
        core::Error(core::Sprintf("open %s: %s", file.string(), std::strerror(error)))));
  }
  return {};
}

}  // namespace

core::Result<std::shared_ptr<HTTPProvider>> NewHTTPProvider(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return core::Fail("webroot path does not exist");
  return std::shared_ptr<HTTPProvider>(new HTTPProvider(path));
}

core::Status HTTPProvider::Present(const std::string& /*domain*/, const std::string& token,
                                   const std::string& key_auth) {
  fs::path file;
  std::string data;
  if (!token.empty() && token.front() == '?') {
    const std::string_view query = std::string_view(token).substr(1);
    if (std::any_of(query.begin(), query.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
      return core::Fail(core::Sprintf("could not parse token: %s", token));
    }
    const auto path = QueryValue(query, "path");
    if (!path || path->empty()) {
      return core::Fail(core::Sprintf("path parameter is missing in token: %s", token));
    }
    if (path->find("..") != std::string::npos) {
      return core::Fail(core::Sprintf("path parameter is invalid in token: %s", token));
    }
    const auto contents = QueryValue(query, "contents");
    if (!contents || contents->empty()) {
      return core::Fail(core::Sprintf("contents parameter is missing in token: %s", token));
    }
    file = JoinUnder(root_, *path);
    data = *contents;
  } else {
    if (!PlainTokenIsSafe(token)) return core::Fail(core::Sprintf("invalid token: %q", token));
    file = JoinUnder(root_, "/.well-known/acme-challenge/" + token);
    data = key_auth;
  }
  challenge_path_ = file;

  if (auto made = MakeDirectories(file.parent_path()); !made) {
    return core::Fail(core::Errorf(
        "could not create required directories in webroot for HTTP challenge: %w", made.error()));
  }
  return WriteFile(file, data);
}

core::Status HTTPProvider::CleanUp(const std::string& /*domain*/, const std::string& /*token*/,
                                   const std::string& /*key_auth*/) {
  std::error_code ec;
  if (!fs::remove(challenge_path_, ec) && !ec)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) {
    return core::Fail(core::Errorf("could not remove file in webroot after HTTP challenge: %w",
                                   core::Error(ec.message())));
  }
  return {};
}

}  // namespace quillon::dnsprov
