// What the stand-ins of query- and form-style APIs (ClouDNS, Namecheap, west.cn, corvane) record
// of each request: its parameters decoded from the query and a form body, as received.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::fakes {

struct ParamCall {
  std::string method;
  std::string target;  // path and query as received
  std::string body;    // as received (raw bytes)
  // Query parameters, then the fields of a form body, each decoded ("+" is a blank).
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string remote_addr;
  int status = 0;  // what the stand-in answered

  // The first value of `name`, "" when absent.
  std::string Param(std::string_view name) const;
  bool HasParam(std::string_view name) const;
  // Any case; "" when absent.
  std::string Header(std::string_view name) const;
};

// The request as a ParamCall; the body counts as form fields when its Content-Type says so.
ParamCall ToParamCall(const httplib::Request& req);

}  // namespace quillon::fakes
