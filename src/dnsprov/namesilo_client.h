// The NameSilo API client of the namesilo provider: DNS records of a domain listed, added and
// deleted through GET operations whose query carries the API key, answered in XML with a reply
// code (300 is success; HTTP says 200 either way).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dnsprov/api_client.h"
#include "dnsprov/query_request.h"
#include "net/http_client.h"

namespace quillon::dnsprov::namesilo {

// QUILLON_ENDPOINT_NAMESILO (scheme, host and port), else the production host, followed by
// "/api/".
std::string ApiBaseUrl();

// One record as dnsListRecords lists it; `host` is the full name without trailing dot.
struct ResourceRecord {
  std::string id{};
  std::string type{};
  std::string host{};
  std::string value{};
  std::string ttl{};
};

// An answer read without its request: the <namesilo><reply> element's code and detail, the
// record_id of an add, the resource records of a listing.
struct Reply {
  std::string code{};
  std::string detail{};
  std::string record_id{};
  std::vector<ResourceRecord> records{};
};

// Reads an answer; fails (the cause of a decoding failure) when it is no XML or holds no
// <namesilo><reply>. Pure, so that it can be fuzzed.
core::Result<Reply> ReadReply(std::string_view body);

class Client {
 public:
  // Requests time out after 10 s. Goes through the debug dump, the key masked.
  Client(std::string api_key, std::string base_url = ApiBaseUrl());

  // dnsAddRecord; `host` is relative to `domain` ("" for the domain itself). The new record's ID.
  core::Result<std::string> AddRecord(std::string_view domain, std::string_view type,
                                      std::string_view host, std::string_view value, int ttl) const;
  // dnsListRecords.
  core::Result<std::vector<ResourceRecord>> ListRecords(std::string_view domain) const;
  // dnsDeleteRecord.
  core::Status DeleteRecord(std::string_view domain, std::string_view record_id) const;

 private:
  // The operation's reply; a reply code other than 300 is an error ("<detail> (code <code>)").
  core::Result<Reply> Call(std::string_view operation, Params params) const;

  std::string api_key_;
  std::string base_url_;
  ApiClient api_;
};

}  // namespace quillon::dnsprov::namesilo
