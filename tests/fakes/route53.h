// A loopback stand-in for Amazon Route 53 (REST/XML API 2013-04-01) and STS AssumeRole on one
// port. Every request's Signature Version 4 is recomputed from the request as received (host,
// X-Amz-Date, the payload's hash, the canonical query, the credential scope) and refused in the
// service's own ErrorResponse XML: a wrong secret, an unknown key, a clock more than 5 minutes
// off, a missing or foreign session token. Route 53: ListHostedZonesByName,
// ListResourceRecordSets, ChangeResourceRecordSets (CREATE, UPSERT and DELETE of whole record
// sets, transactional, with Route 53's checks and InvalidChangeBatch answers) and GetChange
// (PENDING for a configurable number of reads, then INSYNC); throttling on demand. STS: AssumeRole
// of the roles added, issuing temporary keys that the Route 53 side then accepts. Record sets of
// public zones are published into knot, and taken out again when the stand-in stops.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class Route53Server {
 public:
  struct Options {
    std::string access_key = "AKIAROUTE53TEST00001";
    std::string secret_key = "route53-test-secret";
    // Added to the stand-in's clock, in seconds: beyond 5 minutes either way every signature is
    // stale.
    int64_t clock_offset = 0;
    // How many GetChange reads still see PENDING after a change.
    int pending_reads = 0;
    // The region STS requests must be signed for (that of the endpoint they were sent to).
    std::string sts_region = "us-east-1";
    Knot* knot = nullptr;  // where record sets of public zones are published; none: kept here
  };

  struct Zone {
    std::string id;    // "Z..." (answers say "/hostedzone/Z...")
    std::string name;  // with the trailing dot
    bool private_zone = false;
  };
  struct RecordSet {
    std::string zone_id;
    std::string name;  // lower case, with the trailing dot
    std::string type;
    int64_t ttl = 300;
    std::vector<std::string> values;  // as sent (TXT in double quotes)
  };
  // One request as the stand-in saw it, well signed or not.
  struct Call {
    std::string operation;  // "ListHostedZonesByName", ..., "AssumeRole"; "" when unknown
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::string body;
    std::string access_key;  // of the Credential the request was signed with
    int status = 0;
    std::string error_code;  // "SignatureDoesNotMatch", "Throttling", ...; empty on success

    std::string Query(const std::string& name) const;  // "" when absent
  };

  explicit Route53Server(Options options);
  ~Route53Server();
  Route53Server(const Route53Server&) = delete;
  Route53Server& operator=(const Route53Server&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_ROUTE53 and QUILLON_ENDPOINT_STS.
  std::string Url() const;

  // A hosted zone ("example.test" or "example.test.").
  Zone AddZone(const std::string& name, bool private_zone = false);
  // A record set made outside the program (also published).
  void AddRecordSet(const std::string& zone_id, const std::string& name, const std::string& type,
                    int64_t ttl, const std::vector<std::string>& values);
  // A role STS lets the account's key assume; with an external ID only when it is given.
  void AddRole(const std::string& arn, const std::string& external_id = "");
  // The next `count` well-signed requests are refused with `code` (status 400): "Throttling"
  // ("Rate exceeded") or "PriorRequestNotComplete".
  void Refuse(int count, const std::string& code = "Throttling");

  std::vector<RecordSet> RecordSets() const;
  std::vector<Call> Calls() const;
  // The operations of the calls that passed the signature check, in order.
  std::vector<std::string> Operations() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes
