#include "net/curl_library.h"

#include <mutex>
#include <optional>
#include <string>

#include "core/shared_library.h"

namespace quillon::net {
namespace {

constexpr char kSoname[] = "libcurl.so.4";

struct Loaded {
  CurlLibrary library{};
  std::optional<std::string> error;
};

Loaded Load() {
  Loaded loaded;
  auto opened = core::OpenSharedLibrary(kSoname);
  if (!opened) {
    loaded.error = opened.error().Message();
    return loaded;
  }
  void* handle = *opened;
  using core::ResolveSymbol;
  CurlLibrary& lib = loaded.library;
  decltype(&curl_global_init) global_init = nullptr;
  const bool complete = ResolveSymbol(handle, "curl_global_init", global_init) &&
                        ResolveSymbol(handle, "curl_easy_init", lib.easy_init) &&
                        ResolveSymbol(handle, "curl_easy_setopt", lib.easy_setopt) &&
                        ResolveSymbol(handle, "curl_easy_perform", lib.easy_perform) &&
                        ResolveSymbol(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                        ResolveSymbol(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                        ResolveSymbol(handle, "curl_easy_strerror", lib.easy_strerror) &&
                        ResolveSymbol(handle, "curl_slist_append", lib.slist_append) &&
                        ResolveSymbol(handle, "curl_slist_free_all", lib.slist_free_all);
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
