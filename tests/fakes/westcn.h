// A loopback stand-in for the west.cn API v2 domain actions (POST /api/v2/domain/?act=...):
// adddnsrecord and deldnsrecord with a GBK form body, checked for the user name and for a token
// recomputed from the password and the millisecond time sent (which must be within ten minutes
// of now). Answers are GBK-encoded JSON {result, clientid, msg, errcode, data}; accepted records
// are published into knot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"
#include "fakes/param_call.h"

namespace quillon::fakes {

class WestcnServer {
 public:
  struct Options {
    std::string username = "west-user";
    std::string password = "west-api-password";
    std::vector<std::string> domains = {"example.test"};
    Knot* knot = nullptr;
  };
  struct Record {
    std::string id{};
    std::string domain{};
    std::string host{};
    std::string type{};
    std::string value{};
    int ttl = 0;
  };

  explicit WestcnServer(Options options);
  ~WestcnServer();
  WestcnServer(const WestcnServer&) = delete;
  WestcnServer& operator=(const WestcnServer&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_WESTCN.
  std::string Url() const;

  std::vector<Record> Records() const;
  // Each call's parameters already decoded from GBK to UTF-8; `body` keeps the raw GBK bytes.
  std::vector<ParamCall> Calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer server_;
};

// GBK <-> UTF-8 through iconv, for the stand-in and the tests (independent of the program's own
// conversion). Throws std::runtime_error on text that does not convert.
std::string Utf8ToGbkForTest(const std::string& utf8);
std::string GbkToUtf8ForTest(const std::string& gbk);

}  // namespace quillon::fakes
