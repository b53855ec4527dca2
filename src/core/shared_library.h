// Shared libraries opened at run time, for the libraries only some runs need: mapping them at
// every start would slow down the commands that never use them.
#pragma once

#include "core/result.h"

namespace quillon::core {

// dlopen with every symbol bound at once and kept local; "loading <soname>: <why>".
Result<void*> OpenSharedLibrary(const char* soname);

// The address of `name` in `handle`, or null.
void* FindSymbol(void* handle, const char* name);

// Sets `fn` to `name` in `handle`; false when the library lacks it.
template <typename Fn>
bool ResolveSymbol(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(FindSymbol(handle, name));
  return fn != nullptr;
}

}  // namespace quillon::core
