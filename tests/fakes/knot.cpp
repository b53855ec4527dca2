/*
 * Runs a knotd child process on loopback for the tests and changes its zones by dynamic update.
 * Construction draws addresses, writes the configuration and zone files, forks knotd and polls
 * with SOA queries, starting over with new addresses when that fails. Adding and removing records
 * share one path, Impl::Update, which builds a single-record update with ldns and sends it to the
 * resolver port. The HTTP front feeds the same path from its own threads, so the front's state and
 * its call list each have a mutex. Teardown runs in the opposite order: front first, then knotd.
 */
#include "fakes/knot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/ascii.h"
#include "net/ldns_cxx.h"
#include "test_support.h"

namespace quillon::fakes {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// "a.test" becomes "a.test.", a name that already ends in a dot is kept, and an empty name becomes
// ".", the root.
std::string Fqdn(std::string_view name) {
  std::string out(name);
  if (out.empty() || out.back() != '.') out += '.';
  return out;
}

sockaddr_in Ipv4(const std::string& ip, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
  return addr;
}

// True when nothing holds `ip`:`port` for UDP or TCP (0: any free port, written back).
bool PortsFree(const std::string& ip, int* port) {
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // With port 0 the TCP bind lets the kernel choose, getsockname puts the chosen number into addr,
  // and the UDP bind then tries that same number. The sockets are closed on return, so this is a
  // probe and reserves nothing.
  sockaddr_in addr = Ipv4(ip, *port);
  socklen_t len = sizeof(addr);
  bool ok = ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  // On failure the caller's port is left as it was.
  if (ok) *port = ntohs(addr.sin_port);
  ::close(tcp);
  ::close(udp);
  return ok;
}

std::string RandomLoopback(std::mt19937& rng) {
  std::uniform_int_distribution<int> octet(1, 254);
  for (;;) {
    const std::string ip = "127." + std::to_string(octet(rng)) + "." + std::to_string(octet(rng)) +
                           "." + std::to_string(octet(rng));
    int port = 53;
    if (PortsFree(ip, &port)) return ip;
  }
}

// ldns allocates packets in C, so they must go back through ldns_pkt_free and not delete.
struct PktFree {
  void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
using PktPtr = std::unique_ptr<ldns_pkt, PktFree>;

// Sends `pkt` to ip:port and returns the reply, or nothing on a timeout or error.
PktPtr Send(ldns_pkt* pkt, const std::string& ip, int port, bool tcp, int timeout_ms) {
  // The caller keeps ownership of pkt; only its wire form is held here, and it is freed on every
  // path.
  ldns_buffer* query = ldns_buffer_new(LDNS_MIN_BUFLEN);
  if (ldns_pkt2buffer_wire(query, pkt) != LDNS_STATUS_OK) {
    ldns_buffer_free(query);
    return nullptr;
  }
  sockaddr_storage to{};
  const sockaddr_in addr = Ipv4(ip, port);
  std::memcpy(&to, &addr, sizeof(addr));
  // Splits milliseconds into seconds and microseconds: 5000 gives {5, 0}, 200 gives {0, 200000}.
  const timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  uint8_t* answer = nullptr;
  size_t answer_size = 0;
  const ldns_status status =
      tcp ? ldns_tcp_send(&answer, query, &to, sizeof(addr), timeout, &answer_size)
          : ldns_udp_send(&answer, query, &to, sizeof(addr), timeout, &answer_size);
  ldns_buffer_free(query);
  if (status != LDNS_STATUS_OK || answer == nullptr) {
    // The answer was allocated with malloc inside ldns, hence free; a null pointer is fine here.
    std::free(answer);
    return nullptr;
  }
  ldns_pkt* reply = nullptr;
  const ldns_status parsed = ldns_wire2pkt(&reply, answer, answer_size);
  std::free(answer);
  if (parsed != LDNS_STATUS_OK) return nullptr;
  return PktPtr(reply);
}

bool AnswersSoa(const std::string& zone, const std::string& ip, int port) {
  ldns_pkt* query = nullptr;
  if (ldns_pkt_query_new_frm_str(&query, Fqdn(zone).c_str(), LDNS_RR_TYPE_SOA, LDNS_RR_CLASS_IN,
                                 0) != LDNS_STATUS_OK) {
    return false;
  }
  // Send only borrows the query, so this owner frees it on return.
  PktPtr owned(query);
  PktPtr reply = Send(query, ip, port, false, 200);
  // A NOERROR reply with no answer records does not count: the zone must really return its SOA.
  return reply != nullptr && ldns_pkt_get_rcode(reply.get()) == LDNS_RCODE_NOERROR &&
         ldns_pkt_ancount(reply.get()) > 0;
}

// TXT rdata in presentation form: quoted strings of at most 255 bytes, with escapes.
std::string TxtRdata(std::string_view text) {
  std::string out;
  size_t i = 0;
  // Runs at least once, so empty text still gives a pair of quotes. A text of 300 bytes gives two
  // strings, of 255 and 45 bytes, separated by a space; one of exactly 255 stops after the first.
  do {
    const std::string_view chunk = text.substr(i, 255);
    if (!out.empty()) out += ' ';
    out += '"';
    // unsigned char keeps bytes above 0x7f positive, so the range test and the decimal escape
    // below come out right.
    for (unsigned char c : chunk) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c > 0x7e) {
        // Room for a backslash, three decimal digits and the terminator: a newline (10) becomes
        // \010.
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\%03u", c);
        out += escaped;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
    i += 255;
  } while (i < text.size());
  return out;
}

}  // namespace

// The order of use is addresses, WriteFiles, Spawn, WaitReady, Stop. WriteFiles puts ns_ip and
// resolver_port into the configuration, so both must be final before it runs.
struct Knot::Impl {
  KnotOptions options;
  testing::TempDir dir;
  std::string ns_ip;
  int resolver_port = 0;
  // -1 whenever there is no child left to signal or reap; Stop relies on this to do nothing.
  pid_t pid = -1;

  // Guards front, front_thread and front_port. Request handlers never take it, so the destructor
  // can hold it while joining the front's thread.
  std::mutex front_mutex;
  std::unique_ptr<httplib::Server> front;
  std::thread front_thread;
  int front_port = 0;
  mutable std::mutex calls_mutex;
  std::vector<FrontCall> calls;

  // All served zones, "test" first, lower case without the trailing dot.
  std::vector<std::string> Zones() const {
    std::vector<std::string> zones{"test"};
    for (const auto& z : options.zones) {
      std::string name = core::AsciiLower(z);
      if (!name.empty() && name.back() == '.') name.pop_back();
      if (name != "test") zones.push_back(name);
    }
    return zones;
  }

  // The served zone that holds `name` (the longest suffix); empty when none does.
  std::string ZoneOf(std::string_view name) const {
    std::string fqdn = core::AsciiLower(Fqdn(name));
    std::string best;
    for (const auto& zone : Zones()) {
      const std::string suffix = zone + ".";
      const bool inside =
          fqdn == suffix || (fqdn.size() > suffix.size() && fqdn.ends_with("." + suffix));
      if (inside && zone.size() > best.size()) best = zone;
    }
    return best;
  }

  void WriteFiles() {
    fs::create_directories(dir.path() / "run");
    fs::create_directories(dir.path() / "db");
    fs::create_directories(dir.path() / "zones");
    const auto zones = Zones();
    std::string conf;
    conf += "server:\n";
    conf += "    rundir: \"" + (dir.path() / "run").string() + "\"\n";
    conf += "    listen: [ 127.0.0.1@" + std::to_string(resolver_port) + ", " + ns_ip + "@53 ]\n";
    conf += "    udp-workers: 1\n    tcp-workers: 1\n    background-workers: 1\n";
    conf += "log:\n  - target: stderr\n    any: info\n";
    // Throw-away data: no disk synchronisation on every update.
    conf += "database:\n    storage: \"" + (dir.path() / "db").string() +
            "\"\n    journal-db-mode: asynchronous\n";
    // Updates carry no key; the acl admits them by their loopback source address. The "default"
    // template applies to every zone listed below, so each entry needs only its domain. With
    // zonefile-sync at -1 the zone files stay as written here, and updates live in the journal.
    conf +=
        "acl:\n  - id: loopback_update\n    address: 127.0.0.0/8\n    action: update\n"
        "template:\n  - id: default\n    storage: \"" +
        (dir.path() / "zones").string() +
        "\"\n    file: \"%s.zone\"\n    acl: loopback_update\n    zonefile-sync: -1\n"
        "    zonefile-load: whole\n    journal-content: changes\n";
    conf += "zone:\n";
    for (const auto& zone : zones) conf += "  - domain: " + zone + "\n";
    testing::WriteFile(dir.path() / "knot.conf", conf);

    for (const auto& zone : zones) {
      std::string text = "$ORIGIN " + zone + ".\n$TTL 60\n";
      text += "@ SOA ns1." + zone + ". hostmaster." + zone + ". 1 3600 600 86400 60\n";
      text += "@ NS ns1." + zone + ".\n";
      text += "ns1 A " + ns_ip + "\n";
      if (zone != "test" && !options.wildcard_a.empty()) text += "* A " + options.wildcard_a + "\n";
      // Delegations to the zones directly below this one, with glue.
      for (const auto& child : zones) {
        if (child == zone || !child.ends_with("." + zone)) continue;
        // The lookup starts one label up, because ZoneOf(child) would return the child itself.
        // With "test", "example.test" and "sub.example.test", the last also ends in ".test", but
        // its parent name belongs to "example.test", so only that zone delegates it.
        const std::string parent_of_child = ZoneOf(child.substr(child.find('.') + 1));
        if (parent_of_child != zone) continue;
        text += child + ". NS ns1." + child + ".\n";
        text += "ns1." + child + ". A " + ns_ip + "\n";
      }
      testing::WriteFile(dir.path() / "zones" / (zone + ".zone"), text);
    }
  }

  std::string Log() const { return testing::ReadFile(dir.path() / "knotd.log"); }

  void Spawn() {
    const std::string log = (dir.path() / "knotd.log").string();
    const std::string conf = (dir.path() / "knot.conf").string();
    const std::string program = fs::exists("/usr/sbin/knotd") ? "/usr/sbin/knotd" : "knotd";
    // argv points into the strings above, which are built before the fork so that the child need
    // not allocate memory.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("-c"),
                            const_cast<char*>(conf.c_str()), nullptr};
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) {
      throw std::runtime_error("knot: cannot start knotd: " + std::string(std::strerror(errno)));
    }
    if (pid == 0) {
      // Only async-signal-safe calls until exec. A test that crashes takes knotd with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, the death signal would never arrive, so the
      // child checks that it still has the same parent.
      if (::getppid() != parent) ::_exit(127);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }

  // True once every zone answers on both listeners; false when knotd ended or time ran out.
  bool WaitReady() {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      int status = 0;
      // A failed exec shows up here too, as exit code 127. The child is reaped by this call, so
      // pid is cleared to keep Stop from signalling a number that may be reused.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      bool ready = true;
      for (const auto& zone : Zones()) {
        // The && chain skips the remaining probes after the first failure, so a round costs little
        // more than one 200 ms timeout while knotd is silent.
        ready =
            ready && AnswersSoa(zone, "127.0.0.1", resolver_port) && AnswersSoa(zone, ns_ip, 53);
      }
      if (ready) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void Stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // 0 means still running; the child's pid or an error ends the loop. After ten seconds the
    // child is killed and reaped with a blocking wait.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = -1;
  }

  // The class selects the operation, as RFC 2136 defines it: IN adds the record, NONE deletes the
  // one with this rdata, ANY deletes the whole set of that type.
  void Update(std::string_view owner, std::string_view type, const ldns_rr_class rr_class,
              uint32_t ttl, std::string_view rdata) {
    const std::string zone = ZoneOf(owner);
    if (zone.empty()) {
      throw std::runtime_error("knot: no served zone holds " + std::string(owner));
    }
    const std::string upper_type = [&] {
      std::string t(type);
      std::transform(t.begin(), t.end(), t.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      return t;
    }();
    ldns_rr* rr = nullptr;
    // Deleting a whole set sends an owner and a type with no rdata, which has no text form to
    // parse, so the record is assembled by hand. AddRecord rejects empty rdata before it gets
    // here.
    if (rdata.empty()) {
      rr = ldns_rr_new();
      ldns_rr_set_owner(rr, ldns_dname_new_frm_str(Fqdn(owner).c_str()));
      ldns_rr_set_type(rr, ldns_get_rr_type_by_name(upper_type.c_str()));
    } else {
      const std::string data = upper_type == "TXT" ? TxtRdata(rdata) : std::string(rdata);
      const std::string text =
          Fqdn(owner) + " " + std::to_string(ttl) + " IN " + upper_type + " " + data;
      if (ldns_rr_new_frm_str(&rr, text.c_str(), 0, nullptr, nullptr) != LDNS_STATUS_OK) {
        throw std::runtime_error("knot: bad record: " + text);
      }
    }
    // The text above was parsed as class IN so that its rdata is read normally; the real class is
    // set only now. Deletions must carry TTL 0.
    ldns_rr_set_class(rr, rr_class);
    ldns_rr_set_ttl(rr, rr_class == LDNS_RR_CLASS_IN ? ttl : 0);
    ldns_rr_list* updates = ldns_rr_list_new();
    ldns_rr_list_push_rr(updates, rr);
    PktPtr pkt(ldns_update_pkt_new(ldns_dname_new_frm_str((zone + ".").c_str()), LDNS_RR_CLASS_IN,
                                   nullptr, updates, nullptr));
    // The packet holds its own copy of the list, so this one is freed before the null check,
    // whether or not building succeeded.
    ldns_rr_list_deep_free(updates);
    if (pkt == nullptr) throw std::runtime_error("knot: cannot build the update");
    ldns_pkt_set_rd(pkt.get(), false);
    ldns_pkt_set_random_id(pkt.get());
    // Over UDP: knot answers updates received over TCP up to a second late.
    PktPtr reply = Send(pkt.get(), "127.0.0.1", resolver_port, false, 5000);
    if (reply == nullptr) throw std::runtime_error("knot: no answer to the update\n" + Log());
    if (ldns_pkt_get_rcode(reply.get()) != LDNS_RCODE_NOERROR) {
      throw std::runtime_error("knot: update of " + std::string(owner) + " " + upper_type +
                               " refused with rcode " +
                               std::to_string(ldns_pkt_get_rcode(reply.get())) + "\n" + Log());
    }
  }
};

Knot::Knot(KnotOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  std::mt19937 rng{std::random_device{}()};
  std::string failures;
  for (int attempt = 0; attempt < 3; ++attempt) {
    impl_->ns_ip = RandomLoopback(rng);
    impl_->resolver_port = 0;
    // A failed probe uses up one of the three attempts.
    if (!PortsFree("127.0.0.1", &impl_->resolver_port)) continue;
    impl_->WriteFiles();
    impl_->Spawn();
    if (impl_->WaitReady()) return;
    impl_->Stop();
    // Collected now because the next Spawn truncates the log file.
    failures += impl_->Log();
  }
  throw std::runtime_error("knot did not come up:\n" + failures);
}

// The front goes first so that no handler sends an update to a knotd that is already gone. stop()
// makes the listening thread return, and the join must come before the thread object is destroyed.
Knot::~Knot() {
  {
    std::lock_guard lock(impl_->front_mutex);
    if (impl_->front) impl_->front->stop();
    if (impl_->front_thread.joinable()) impl_->front_thread.join();
  }
  impl_->Stop();
}

std::string Knot::resolver_address() const {
  return "127.0.0.1:" + std::to_string(impl_->resolver_port);
}

int Knot::resolver_port() const { return impl_->resolver_port; }

const std::string& Knot::ns_address() const { return impl_->ns_ip; }

void Knot::AddRecord(std::string_view owner, std::string_view type, uint32_t ttl,
                     std::string_view rdata) {
  if (rdata.empty()) throw std::runtime_error("knot: AddRecord needs rdata");
  impl_->Update(owner, type, LDNS_RR_CLASS_IN, ttl, rdata);
}

void Knot::RemoveRecord(std::string_view owner, std::string_view type, std::string_view rdata) {
  impl_->Update(owner, type, rdata.empty() ? LDNS_RR_CLASS_ANY : LDNS_RR_CLASS_NONE, 0, rdata);
}

std::string Knot::front_url() {
  std::lock_guard lock(impl_->front_mutex);
  if (!impl_->front) {
    impl_->front = std::make_unique<httplib::Server>();
    const auto handle = [this](bool present) {
      return [this, present](const httplib::Request& req, httplib::Response& res) {
        // With exceptions turned off, malformed JSON yields a discarded value that is not an
        // object, so it gets the same 400 as a missing fqdn.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("fqdn") || !body["fqdn"].is_string()) {
          res.status = 400;
          res.set_content(R"({"error":"fqdn missing"})", "application/json");
          return;
        }
        // A missing value becomes "": /cleanup then removes the whole set, while /present ends in
        // a 500 because AddRecord throws.
        FrontCall call{req.path, body["fqdn"].get<std::string>(), body.value("type", "TXT"),
                       body.value("value", "")};
        {
          // Recorded before the update is tried, so calls that knot refuses are listed too; those
          // answered with 400 are not.
          std::lock_guard calls_lock(impl_->calls_mutex);
          impl_->calls.push_back(call);
        }
        try {
          if (present) {
            AddRecord(call.fqdn, call.type, 60, call.value);
          } else {
            RemoveRecord(call.fqdn, call.type, call.value);
          }
          res.set_content("{}", "application/json");
        } catch (const std::exception& e) {
          res.status = 500;
          res.set_content(nlohmann::json{{"error", e.what()}}.dump(), "application/json");
        }
      };
    };
    impl_->front->Post("/present", handle(true));
    impl_->front->Post("/cleanup", handle(false));
    // Binding happens here and not on the thread, so the port is known before the URL is returned.
    impl_->front_port = impl_->front->bind_to_any_port("127.0.0.1");
    if (impl_->front_port <= 0) throw std::runtime_error("knot: cannot bind the HTTP front");
    impl_->front_thread = std::thread([this] { impl_->front->listen_after_bind(); });
  }
  return "http://127.0.0.1:" + std::to_string(impl_->front_port);
}

std::vector<Knot::FrontCall> Knot::front_calls() const {
  // Returns a copy made under the lock, so a test can read it while handlers go on appending.
  std::lock_guard lock(impl_->calls_mutex);
  return impl_->calls;
}

}  // namespace quillon::fakes
