/*
 * Fills a table of libcurl function pointers from the shared library at run time and initialises
 * curl's global state. The work is a callback given to core::LoadOnce, which returns a text
 * describing the failure when a symbol is missing or the initialisation fails.
 */
#include "net/curl_library.h"

#include <string>

#include "core/shared_library.h"

namespace quillon::net {

core::Result<const CurlLibrary*> LoadCurl() {
  static constexpr char kSoname[] = "libcurl.so.4";
  return core::LoadOnce<CurlLibrary>(kSoname, [](void* handle, CurlLibrary& lib) -> std::string {
    using core::ResolveSymbol;
    // Kept out of the table because it is called here and callers have no use for it.
    decltype(&curl_global_init) global_init = nullptr;
    // The chain stops at the first missing symbol. It must be complete before global_init is
    // called, as the error path below already uses easy_strerror.
    const bool complete = ResolveSymbol(handle, "curl_global_init", global_init) &&
                          ResolveSymbol(handle, "curl_easy_init", lib.easy_init) &&
                          ResolveSymbol(handle, "curl_easy_setopt", lib.easy_setopt) &&
                          ResolveSymbol(handle, "curl_easy_perform", lib.easy_perform) &&
                          ResolveSymbol(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                          ResolveSymbol(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                          ResolveSymbol(handle, "curl_easy_strerror", lib.easy_strerror) &&
                          ResolveSymbol(handle, "curl_slist_append", lib.slist_append) &&
                          ResolveSymbol(handle, "curl_slist_free_all", lib.slist_free_all);
    if (!complete) return std::string(kSoname) + " lacks a required function";
    // curl sets its global state up once; the library stays loaded for the rest of the process.
    if (const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return std::string("curl_global_init: ") + lib.easy_strerror(rc);
    }
    return "";
  });
}

}  // namespace quillon::net
