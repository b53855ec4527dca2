/*
 * Fills the table of libssh function pointers by resolving each listed name in the shared library.
 */
#include "deploy/ssh_library.h"

#include <string>

#include "core/shared_library.h"

namespace quillon::deploy {

core::Result<const SshLibrary*> LoadSsh() {
  static constexpr char kSoname[] = "libssh.so.4";
  return core::LoadOnce<SshLibrary>(kSoname, [](void* handle, SshLibrary& lib) -> std::string {
#define QUILLON_SSH_RESOLVE(name) core::ResolveSymbol(handle, #name, lib.name)&&
    // Expands to a && chain that the final true closes, so the first unresolved name skips the
    // rest.
    const bool complete = QUILLON_SSH_FUNCTIONS(QUILLON_SSH_RESOLVE) true;
#undef QUILLON_SSH_RESOLVE
    return complete ? "" : std::string(kSoname) + " lacks a required function";
  });
}

}  // namespace quillon::deploy
