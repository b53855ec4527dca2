#include "core/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace quillon::core {

Result<void*> OpenSharedLibrary(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Fail(std::string("loading ") + soname + ": " + (why != nullptr ? why : "unknown"));
  }
  return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

}  // namespace quillon::core
