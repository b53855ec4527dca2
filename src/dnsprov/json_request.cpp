/*
 * Builds the requests of the JSON service clients and the User-Agent text. Both public builders
 * start from BaseRequest, which validates method and URL before a request exists; the body variant
 * then adds its content type and encoded payload.
 */
#include "dnsprov/json_request.h"

#include <cctype>

#include "net/url.h"

namespace quillon::dnsprov {
namespace {

// The build's system in the usual lower-case words.
constexpr std::string_view kOs =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "darwin";
#elif defined(_WIN32)
    "windows";
#elif defined(__FreeBSD__)
    "freebsd";
#elif defined(__OpenBSD__)
    "openbsd";
#elif defined(__NetBSD__)
    "netbsd";
#else
    "unknown";
#endif

// The first matching branch wins. RISC-V also tests the register width because __riscv is defined
// for 32-bit targets too, and a big-endian 64-bit PowerPC falls through to "unknown".
constexpr std::string_view kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    "386";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    "ppc64le";
#elif defined(__s390x__)
    "s390x";
#elif defined(__loongarch64)
        "loong64";
#else
        "unknown";
#endif

// Takes an unsigned char because std::isalnum is undefined for negative values other than EOF,
// which a plain char above 127 can be.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

core::Result<net::HttpRequest> BaseRequest(std::string_view method, std::string_view url) {
  for (const char c : method) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) {
      return core::Fail(core::Errorf("unable to create request: %w",
                                     core::Error(core::Sprintf("invalid method %q", method))));
    }
  }
  // Parsing serves as a check only; the request keeps the URL exactly as it was given.
  if (auto parsed = net::ParseUrl(url); !parsed) {
    return core::Fail(core::Errorf("unable to create request: %w", parsed.error()));
  }
  net::HttpRequest request;
  // An empty method passes the loop above, having no character to reject, and becomes GET.
  request.method = method.empty() ? "GET" : std::string(method);
  request.url = std::string(url);
  request.headers.emplace_back("Accept", "application/json");
  return request;
}

}  // namespace

std::string UserAgent() {
  return core::Sprintf("%s (%s; %s; %s)", "tarnwick-vela/4.31.0", "release", kOs, kArch);
}

core::Result<net::HttpRequest> NewJsonRequest(std::string_view method, std::string_view url) {
  return BaseRequest(method, url);
}

core::Result<net::HttpRequest> NewJsonRequestWithBody(std::string_view method, std::string_view url,
                                                      const core::Json& payload) {
  auto request = BaseRequest(method, url);
  if (!request) return request;
  request->headers.emplace_back("Content-Type", "application/json");
  request->body = core::ToJson(payload);
  return request;
}

}  // namespace quillon::dnsprov
