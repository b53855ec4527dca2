// Custom-file tokens ("?path=...&contents=...") arrive from the certificate service and name the
// file the web-root provider writes. Each input is presented into a fresh web root inside a
// private temporary folder; nothing may appear outside the web root.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "check.h"
#include "dnsprov/webroot.h"

namespace {

namespace fs = std::filesystem;

fs::path sandbox;  // holds only the web root between runs

void RemoveSandbox() {
  std::error_code ec;
  fs::remove_all(sandbox, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string dir = (fs::temp_directory_path() / "quillon-fuzz-webroot-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  sandbox = dir;
  std::atexit(RemoveSandbox);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = sandbox / "webroot";
  fs::create_directory(root);
  auto provider = quillon::dnsprov::NewHTTPProvider(root.string());
  FUZZ_CHECK(provider.has_value());

  const std::string token(quillon::fuzz::AsText(data, size));
  if ((*provider)->Present("example.org", token, "token.thumbprint")) {
    FUZZ_CHECK((*provider)->CleanUp("example.org", token, "token.thumbprint").has_value());
  }
  // The sandbox holds the web root and nothing else: no file escaped it.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sandbox, ec)) {
    FUZZ_CHECK(entry.path().filename() == "webroot");
  }
  fs::remove_all(root, ec);
  return 0;
}
