// Request conventions of the hand-written service clients: JSON requests and the User-Agent.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/json.h"
#include "core/result.h"
#include "net/http_client.h"

namespace quillon::dnsprov {

// "tarnwick-vela/4.31.0 (release; <os>; <arch>)" with the operating system and processor
// architecture of this build ("linux", "amd64", ...).
std::string UserAgent();

// A request with "Accept: application/json" and no body. A method or URL that cannot make a
// request fails with "unable to create request: %w".
core::Result<net::HttpRequest> NewJsonRequest(std::string_view method, std::string_view url);

// The same with `payload` encoded as the body (the program's JSON form, HTML characters escaped)
// and "Content-Type: application/json".
core::Result<net::HttpRequest> NewJsonRequestWithBody(std::string_view method, std::string_view url,
                                                      const core::Json& payload);

// A payload of any type with a to_json; one that does not encode fails with "failed to create
// request JSON body: %w".
template <typename T>
core::Result<net::HttpRequest> NewJsonRequest(std::string_view method, std::string_view url,
                                              const T& payload) {
  core::Json json;
  try {
    json = payload;
  } catch (const std::exception& e) {
    return core::Fail(
        core::Errorf("failed to create request JSON body: %w", core::Error(e.what())));
  }
  return NewJsonRequestWithBody(method, url, json);
}

}  // namespace quillon::dnsprov
