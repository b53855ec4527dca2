#include "net/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

namespace quillon::net {
namespace {

constexpr char kSoname[] = "libcurl.so.4";

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return fn != nullptr;
}

struct Loaded {
  CurlLibrary library{};
  std::optional<std::string> error;
};

Loaded Load() {
  Loaded loaded;
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    loaded.error = std::string("loading ") + kSoname + ": " + (why != nullptr ? why : "unknown");
    return loaded;
  }
  CurlLibrary& lib = loaded.library;
  decltype(&curl_global_init) global_init = nullptr;
  const bool complete = Resolve(handle, "curl_global_init", global_init) &&
                        Resolve(handle, "curl_easy_init", lib.easy_init) &&
                        Resolve(handle, "curl_easy_setopt", lib.easy_setopt) &&
                        Resolve(handle, "curl_easy_perform", lib.easy_perform) &&
                        Resolve(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                        Resolve(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                        Resolve(handle, "curl_easy_strerror", lib.easy_strerror) &&
                        Resolve(handle, "curl_slist_append", lib.slist_append) &&
                        Resolve(handle, "curl_slist_free_all", lib.slist_free_all);
  if (!complete) {
    loaded.error = std::string(kSoname) + " lacks a required function";
    return loaded;
  }
  // The library stays loaded for the rest of the process, as its global state requires.
  if (const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    loaded.error = std::string("curl_global_init: ") + lib.easy_strerror(rc);
  }
  return loaded;
}

}  // namespace

core::Result<const CurlLibrary*> LoadCurl() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (loaded.error) return core::Fail(*loaded.error);
  return &loaded.library;
}

}  // namespace quillon::net
