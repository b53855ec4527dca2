// Shared libraries opened at run time, for the libraries only some runs need: mapping them at
// every start would slow down the commands that never use them.
#pragma once

#include <mutex>
#include <string>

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

// Opens `soname` on the first call and hands it to `resolve(handle, library)`, which binds the
// library's functions and returns why it cannot be used, or "" when it can. Every later call
// returns that first outcome; the library stays loaded for the rest of the process. Each caller
// passes its own lambda, so each library has its own once-only state.
template <typename Library, typename Resolve>
Result<const Library*> LoadOnce(const char* soname, Resolve resolve) {
  static std::once_flag once;
  static Library library{};
  static std::string error;
  std::call_once(once, [&] {
    auto handle = OpenSharedLibrary(soname);
    error = handle ? resolve(*handle, library) : handle.error().Message();
  });
  if (!error.empty()) return Fail(error);
  return &library;
}

}  // namespace quillon::core
