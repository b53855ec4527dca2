// A private knot instance (Debian `knotd`) serving test zones on loopback: the authoritative DNS of
// the tests. Each instance takes its own addresses, so tests in parallel processes never meet:
//   - a random 127.x.y.z on port 53, where the zones' NS records point (needs root);
//   - 127.0.0.1 on a free port, the same server for clients that want "a resolver" (the recursive
//     server list, Pebble's -dnsserver). It serves the same zones, so it answers authoritatively.
// Records change at run time by RFC 2136 dynamic update, directly or through a small HTTP front.
// knotd is killed when the thread that started it ends (so a crashed test leaves none behind):
// create instances on the test's main thread, e.g. in SetUp or SetUpTestSuite.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::fakes {

struct KnotOptions {
  // Zones besides "test" (always served), e.g. "example.test". Each gets a SOA (refresh 3600), an
  // NS record "ns1.<zone>." with its address, and a delegation with glue in the closest
  // enclosing served zone, if any.
  std::vector<std::string> zones = {"example.test"};
  // Address of a wildcard A record in each extra zone, so every name resolves (HTTP-01 in
  // Pebble tests); empty: no wildcard.
  std::string wildcard_a = "127.0.0.1";
};

class Knot {
 public:
  // Starts knotd and returns once every zone answers on both addresses. Throws
  // std::runtime_error (with knot's log) when it does not come up.
  explicit Knot(KnotOptions options = {});
  ~Knot();  // SIGTERM, then waits for the process
  Knot(const Knot&) = delete;
  Knot& operator=(const Knot&) = delete;

  // "127.0.0.1:PORT": where to send recursive-style queries.
  std::string resolver_address() const;
  int resolver_port() const;
  // The instance's 127.x.y.z (its name servers' address), port 53.
  const std::string& ns_address() const;

  // One record by dynamic update in the zone that holds `owner`. For TXT, `rdata` is the text
  // itself (quoted here); other types take rdata in presentation form ("target.example.net.").
  // Throws std::runtime_error when knot refuses the update.
  void AddRecord(std::string_view owner, std::string_view type, uint32_t ttl,
                 std::string_view rdata);
  // Removes that one record, or the whole set when `rdata` is empty.
  void RemoveRecord(std::string_view owner, std::string_view type, std::string_view rdata = {});

  // A loopback HTTP front (started on first use) that publishes for stand-in webhooks or vendor
  // APIs: POST /present and POST /cleanup with a JSON body {"fqdn","type","value"} add or remove
  // that record (TTL 60). Answers 200 "{}", or 400/500 with the reason.
  std::string front_url();  // "http://127.0.0.1:PORT"
  struct FrontCall {
    std::string path;
    std::string fqdn;
    std::string type;
    std::string value;
  };
  std::vector<FrontCall> front_calls() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::fakes
