#include "deploy/file_replace.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/format.h"
#include "core/posix_io.h"
#include "crypto/encoding.h"

namespace quillon::deploy {
namespace {

namespace fs = std::filesystem;

core::Error PathError(const char* op, const std::string& path, int error) {
  return core::Error(core::Sprintf("%s %s: %s", op, path, core::ErrnoText(error)));
}

// The file a path finally names: symbolic links are followed (relative ones from their own
// directory), so the file is replaced and the link stays. A path that names nothing yet is kept.
core::Result<fs::path> FinalPath(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return core::Fail(PathError("lstat", at.string(), errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size() - 1);
    if (n < 0) return core::Fail(PathError("readlink", at.string(), errno));
    const fs::path next(std::string(target.data(), static_cast<std::size_t>(n)));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return core::Fail(PathError("open", path.string(), ELOOP));
}

// One file on its way: where it goes, its written temporary file, and (while renaming) a second
// name for the old file so that it can be put back.
struct Staged {
  fs::path final_path;
  fs::path temporary;
  bool existed = false;
  fs::path backup;
};

fs::path Beside(const fs::path& file, const std::string& name) {
  return file.has_parent_path() ? file.parent_path() / name : fs::path(name);
}

// The new content in a temporary file beside `final_path`, with the old file's mode, owner and
// group, flushed to disk.
core::Result<fs::path> WriteTemporary(const fs::path& final_path, std::string_view content,
                                      mode_t new_mode) {
  struct stat old {};
  const bool exists = ::stat(final_path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return core::Fail(PathError("stat", final_path.string(), errno));
  if (exists && !S_ISREG(old.st_mode)) {
    return core::Fail(
        PathError("open", final_path.string(), S_ISDIR(old.st_mode) ? EISDIR : EINVAL));
  }
  const mode_t mode = exists ? (old.st_mode & 07777) : new_mode;

  fs::path temporary;
  core::UniqueFd fd;
  for (int attempt = 0; fd.get() < 0; ++attempt) {
    temporary = Beside(final_path, TemporaryName(final_path.filename().string()));
    fd = core::UniqueFd(::open(temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (fd.get() < 0 && (errno != EEXIST || attempt == 3)) {
      return core::Fail(PathError("open", temporary.string(), errno));
    }
  }
  auto fail = [&](const char* op, int error) -> core::Result<fs::path> {
    ::unlink(temporary.c_str());
    return core::Fail(PathError(op, temporary.string(), error));
  };
  if (exists) {
    // Whoever could read the old key reads the new one, and nobody else.
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return fail("stat", errno);
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      return fail("chown", errno);
    }
    if (::fchmod(fd.get(), mode) != 0) return fail("chmod", errno);
  }
  if (!core::WriteAll(fd.get(), content)) return fail("write", errno);
  if (::fsync(fd.get()) != 0) return fail("fsync", errno);
  if (::close(fd.Release()) != 0) return fail("close", errno);
  return temporary;
}

// The directory entries the renames changed, on disk as well (best effort).
void SyncDirectory(const fs::path& file) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const core::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::string TemporarySuffix() {
  unsigned char random[8] = {};
  RAND_bytes(random, sizeof random);
  return ".quillon-" +
         crypto::HexEncode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
}

std::string TemporaryName(std::string_view base) {
  return "." + std::string(base) + TemporarySuffix();
}

core::Status ReplaceFilesTogether(std::span<const FileReplacement> files) {
  std::vector<Staged> staged;
  auto discard = [&] {
    for (const Staged& s : staged) ::unlink(s.temporary.c_str());
  };
  for (const FileReplacement& file : files) {
    auto final_path = FinalPath(file.path);
    core::Result<fs::path> temporary =
        final_path ? WriteTemporary(*final_path, file.content, file.new_mode)
                   : core::Result<fs::path>(core::Fail(final_path.error()));
    if (!temporary) {
      discard();
      return core::Fail(core::Errorf(file.failure, temporary.error()));
    }
    const bool existed = ::access(final_path->c_str(), F_OK) == 0;
    staged.push_back({std::move(*final_path), std::move(*temporary), existed, {}});
  }

  // Every file but the one renamed last keeps a second name until all are in place, so that a
  // failed rename can put the ones before it back.
  for (std::size_t i = 1; i < staged.size(); ++i) {
    Staged& s = staged[i];
    const fs::path backup = Beside(s.final_path, TemporaryName(s.final_path.filename().string()));
    if (s.existed && ::link(s.final_path.c_str(), backup.c_str()) == 0) s.backup = backup;
  }
  auto drop_backups = [&] {
    for (const Staged& s : staged) {
      if (!s.backup.empty()) ::unlink(s.backup.c_str());
    }
  };
  for (std::size_t i = staged.size(); i-- > 0;) {
    if (::rename(staged[i].temporary.c_str(), staged[i].final_path.c_str()) == 0) continue;
    const int error = errno;
    for (std::size_t j = 0; j <= i; ++j) ::unlink(staged[j].temporary.c_str());
    for (std::size_t j = i + 1; j < staged.size(); ++j) {
      Staged& done = staged[j];
      if (!done.existed) {
        ::unlink(done.final_path.c_str());
      } else if (!done.backup.empty() &&
                 ::rename(done.backup.c_str(), done.final_path.c_str()) == 0) {
        done.backup.clear();
      }
    }
    drop_backups();
    return core::Fail(
        core::Errorf(files[i].failure, PathError("rename", staged[i].final_path.string(), error)));
  }
  drop_backups();
  for (const Staged& s : staged) SyncDirectory(s.final_path);
  return {};
}

}  // namespace quillon::deploy
