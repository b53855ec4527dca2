/*
 * Loads the CA bundle named by a libcurl handle into a process-wide list of certificates, which
 * AddSystemRoots then puts into an X509_STORE. A bundle that fails to load is recorded in the
 * error field and not retried.
 */
#include "net/system_roots.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <mutex>

#include "core/format.h"

namespace quillon::net {
namespace {

SystemRoots Load(const CurlLibrary& lib, CURL* handle) {
  SystemRoots roots;
  const char* file = nullptr;
  const char* directory = nullptr;
  lib.easy_getinfo(handle, CURLINFO_CAINFO, &file);
  lib.easy_getinfo(handle, CURLINFO_CAPATH, &directory);
  if (directory != nullptr) roots.directory = directory;
  if (file == nullptr) return roots;

  // OpenSSL's own file loader, as libcurl uses it: PEM certificates (and CRLs, not kept).
  X509_STORE* bundle = X509_STORE_new();
  if (bundle == nullptr || X509_STORE_load_file(bundle, file) != 1) {
    roots.error = core::Sprintf("error setting certificate file: %s", file);
  } else {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(bundle);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      // The store only lends its certificates; the extra reference keeps each one alive after
      // X509_STORE_free below.
      if (cert != nullptr && X509_up_ref(cert) == 1) roots.certs.push_back(cert);
    }
  }
  X509_STORE_free(bundle);
  // OpenSSL's error queue belongs to the thread, so leftovers could be taken for the failure of a
  // later call.
  ERR_clear_error();
  return roots;
}

}  // namespace

const SystemRoots& GetSystemRoots(const CurlLibrary& lib, CURL* handle) {
  static std::once_flag once;
  static const SystemRoots* roots = nullptr;
  // Only the first caller's handle is consulted.
  std::call_once(once, [&] { roots = new SystemRoots(Load(lib, handle)); });
  return *roots;
}

void AddSystemRoots(const SystemRoots& roots, X509_STORE* store) {
  for (X509* cert : roots.certs) X509_STORE_add_cert(store, cert);
  if (!roots.directory.empty()) X509_STORE_load_path(store, roots.directory.c_str());
  ERR_clear_error();
}

}  // namespace quillon::net
