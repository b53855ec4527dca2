// The system's trusted root certificates, read once per process. Left to libcurl, every new
// connection parses the whole CA bundle again: about 20 ms for Debian's 140 certificates, more
// than the rest of a request's CPU time, paid by each of the dozen requests of an issuance and by
// every record of a renewal pass.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "net/curl_library.h"

namespace quillon::net {

struct SystemRoots {
  std::vector<X509*> certs;  // from the bundle file; owned, never freed (they live as long as
                             // the process)
  std::string directory;     // hashed certificate directory, searched on demand; may be empty
  std::optional<std::string> error;  // the bundle could not be read
};

// The roots at libcurl's built-in locations (asked through `handle`), read on the first call;
// later calls return the same roots. Safe from several threads.
const SystemRoots& GetSystemRoots(const CurlLibrary& lib, CURL* handle);

// Trusts `roots` in `store`.
void AddSystemRoots(const SystemRoots& roots, X509_STORE* store);

}  // namespace quillon::net
