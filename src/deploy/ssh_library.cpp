#include "deploy/ssh_library.h"

#include <mutex>
#include <optional>
#include <string>

#include "core/shared_library.h"

namespace quillon::deploy {
namespace {

constexpr char kSoname[] = "libssh.so.4";

struct Loaded {
  SshLibrary library{};
  std::optional<std::string> error;
};

Loaded Load() {
  Loaded loaded;
  auto handle = core::OpenSharedLibrary(kSoname);
  if (!handle) {
    loaded.error = handle.error().Message();
    return loaded;
  }
  // The library stays loaded for the rest of the process.
  SshLibrary& lib = loaded.library;
#define QUILLON_SSH_RESOLVE(name) core::ResolveSymbol(*handle, #name, lib.name)&&
  const bool complete = QUILLON_SSH_FUNCTIONS(QUILLON_SSH_RESOLVE) true;
#undef QUILLON_SSH_RESOLVE
  if (!complete) loaded.error = std::string(kSoname) + " lacks a required function";
  return loaded;
}

}  // namespace

core::Result<const SshLibrary*> LoadSsh() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (loaded.error) return core::Fail(*loaded.error);
  return &loaded.library;
}

}  // namespace quillon::deploy
