#include "dnsprov/webroot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "core/format.h"
#include "core/posix_io.h"
#include "net/url.h"

namespace quillon::dnsprov {
namespace {

namespace fs = std::filesystem;

constexpr char kDirectoriesFailed[] =
    "could not create required directories in webroot for HTTP challenge: %w";
constexpr char kWriteFailed[] = "could not write file in webroot for HTTP challenge: %w";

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

// The cleaned components of a path taken below the root: a leading "/" still means the root,
// empty and "." elements go.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// A standard token is base64url; anything else could name a path outside the challenge folder.
bool PlainTokenIsSafe(std::string_view token) {
  return !token.empty() && token.find_first_not_of(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs"
                               "tuvwxyz0123456789-_") == std::string_view::npos;
}

std::string Joined(std::span<const std::string> parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

core::Error PathError(const char* op, const std::string& path, int error) {
  return core::Error(core::Sprintf("%s %s: %s", op, path, core::ErrnoText(error)));
}

// Why `name` in `dir` could not be opened: a symbolic link is named as such.
core::Error OpenError(int dir, const std::string& name, const std::string& shown, int error) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return core::Error(core::Sprintf("%s is a symbolic link", shown));
  }
  return PathError("open", shown, error);
}

// Opens the directories `dirs` below `root` one level at a time without following symbolic
// links, so nothing can lead out of the web root; with `create`, missing ones are made (0755).
// A link is met before anything is created: below a directory made here, nothing exists yet.
core::Result<core::UniqueFd> OpenBelow(const fs::path& root, std::span<const std::string> dirs,
                                       bool create) {
  core::UniqueFd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return core::Fail(PathError("open", root.string(), errno));
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const std::string shown = Joined(dirs.first(i + 1));
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at.get(), dirs[i].c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(at.get(), dirs[i].c_str(), 0755) != 0 && errno != EEXIST) {
        return core::Fail(PathError("mkdir", shown, errno));
      }
      fd = ::openat(at.get(), dirs[i].c_str(), kFlags);
    }
    if (fd < 0) return core::Fail(OpenError(at.get(), dirs[i], shown, errno));
    at = core::UniqueFd(fd);
  }
  return at;
}

// True when the regular file `name` in `dir` holds exactly `data`.
core::Result<bool> HoldsExactly(int dir, const std::string& name, const std::string& shown,
                                std::string_view data) {
  core::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return core::Fail(OpenError(dir, name, shown, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return core::Fail(core::Sprintf("%s exists and is not a regular file", shown));
  }
  if (static_cast<std::size_t>(st.st_size) != data.size()) return false;
  std::string held(data.size(), '\0');
  std::size_t got = 0;
  while (got < held.size()) {
    const ssize_t n = ::read(fd.get(), held.data() + got, held.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == held.size() && held == data;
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
  created_.clear();
  std::vector<std::string> file;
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
    file = Components(*path);
    // File-based validation lives below .well-known/; the site's own files are not ours to touch.
    if (file.size() < 2 || file.front() != ".well-known" || path->find('\0') != std::string::npos) {
      return core::Fail(
          core::Sprintf("path parameter is invalid in token: %s (%q is not a file below "
                        ".well-known/ of the web root)",
                        token, *path));
    }
    data = *contents;
  } else {
    if (!PlainTokenIsSafe(token)) return core::Fail(core::Sprintf("invalid token: %q", token));
    file = {".well-known", "acme-challenge", token};
    data = key_auth;
  }

  const std::span<const std::string> dirs(file.data(), file.size() - 1);
  auto dir = OpenBelow(root_, dirs, true);
  if (!dir) return core::Fail(core::Errorf(kDirectoriesFailed, dir.error()));

  const std::string shown = (root_ / Joined(file)).string();
  const std::string& name = file.back();
  core::UniqueFd fd(::openat(dir->get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0 && errno == EEXIST) {
    // Left from an earlier attempt with the same proof: serve it, but it is not ours to remove.
    auto same = HoldsExactly(dir->get(), name, shown, data);
    if (!same) return core::Fail(core::Errorf(kWriteFailed, same.error()));
    if (*same) return {};
    return core::Fail(core::Errorf(
        kWriteFailed, core::Error(core::Sprintf("%s already exists with other contents", shown))));
  }
  if (fd.get() < 0) {
    return core::Fail(core::Errorf(kWriteFailed, OpenError(dir->get(), name, shown, errno)));
  }
  const bool written = core::WriteAll(fd.get(), data);
  const int error = errno;
  if (!written || ::close(fd.Release()) != 0) {
    ::unlinkat(dir->get(), name.c_str(), 0);
    return core::Fail(core::Errorf(kWriteFailed, PathError("write", shown, error)));
  }
  created_ = std::move(file);
  return {};
}

core::Status HTTPProvider::CleanUp(const std::string& /*domain*/, const std::string& /*token*/,
                                   const std::string& /*key_auth*/) {
  if (created_.empty()) return {};
  const std::span<const std::string> dirs(created_.data(), created_.size() - 1);
  // The same walk without following links: a directory swapped for a link since Present cannot
  // send the removal elsewhere.
  auto dir = OpenBelow(root_, dirs, false);
  if (dir && ::unlinkat(dir->get(), created_.back().c_str(), 0) != 0) {
    dir = core::Fail(PathError("remove", (root_ / Joined(created_)).string(), errno));
  }
  if (!dir) {
    return core::Fail(
        core::Errorf("could not remove file in webroot after HTTP challenge: %w", dir.error()));
  }
  return {};
}

}  // namespace quillon::dnsprov
