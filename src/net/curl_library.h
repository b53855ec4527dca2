// libcurl, loaded the first time the program makes a request. Most runs (list, show, version,
// a renew pass with nothing due) never touch the network, and mapping libcurl with the two dozen
// libraries it depends on would more than double their start-up time.
#pragma once

#include <curl/curl.h>

#include "core/result.h"

namespace quillon::net {

struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Loads libcurl and runs its global initialisation, once per process; later calls return the
// same table (or the same error).
core::Result<const CurlLibrary*> LoadCurl();

}  // namespace quillon::net
