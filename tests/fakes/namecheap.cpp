/*
 * Plays an XML domain API over a loopback server, holding each domain's host list in memory. One
 * handler serves GET and POST: it locks the state, records the call, checks the credentials, the
 * caller's address and the domain in that order, and then runs the command. A setHosts call swaps
 * the whole list and has State::Publish carry the difference in TXT hosts over to knot. Tests fill
 * domains with AddDomain and read hosts, email type and calls back under the same mutex.
 */
#include "fakes/namecheap.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

struct NamecheapServer::State {
  struct Domain {
    std::vector<Host> hosts;
    // Given by AddDomain and reported by getHosts. A setHosts call changes last_email_type
    // instead, so this value stays as it was.
    std::string email_type;
    std::string last_email_type;
  };
  Options options;
  mutable std::mutex mutex;
  std::map<std::string, Domain> domains;  // "example.co.uk"
  std::vector<ParamCall> calls;

  // Brings knot in line with the TXT hosts of `before` and `after`.
  void Publish(const std::string& domain, const std::vector<Host>& before,
               const std::vector<Host>& after) {
    // Without a knot the host lists are still kept, but nothing is published.
    if (options.knot == nullptr) return;
    using Key = std::pair<std::string, std::string>;  // owner, text
    // Reduces a host list to its distinct pairs of owner and text. Duplicate TXT hosts collapse
    // into one, and since the TTL is not part of the key, a change of TTL alone publishes nothing.
    const auto txt = [&](const std::vector<Host>& hosts) {
      std::set<Key> keys;
      for (const Host& h : hosts) {
        if (h.type != "TXT") continue;
        std::string name = h.name;
        // The service takes names relative to the domain, a trailing dot or not.
        if (name.ends_with('.')) name.pop_back();
        keys.emplace(OwnerName(name, domain), h.address);
      }
      return keys;
    };
    // Just the difference is applied, so records present on both sides are left alone. Going from
    // {a: x, b: y} to {b: y, c: z} removes a: x and adds c: z.
    const std::set<Key> old_keys = txt(before);
    const std::set<Key> new_keys = txt(after);
    for (const Key& key : old_keys) {
      if (!new_keys.contains(key)) options.knot->RemoveRecord(key.first, "TXT", key.second);
    }
    // Records are published with a TTL of 60, whatever TTL the host itself has.
    for (const Key& key : new_keys) {
      if (!old_keys.contains(key)) options.knot->AddRecord(key.first, "TXT", 60, key.second);
    }
  }
};

namespace {

// The command comes from the request and is escaped here, while inner goes in as it is. Callers
// must escape the values they put into it.
void Answer(httplib::Response& res, const std::string& command, const std::string& inner) {
  res.status = 200;
  res.set_content(R"(<?xml version="1.0" encoding="utf-8"?>)"
                  "\r\n"
                  R"(<ApiResponse Status="OK" xmlns="http://api.namecheap.com/xml.response">)"
                  "<Errors /><Warnings /><RequestedCommand>" +
                      XmlEscape(command) + "</RequestedCommand>" + inner +
                      "<Server>STAND-IN</Server><GMTTimeDifference>--5:00</GMTTimeDifference>"
                      "<ExecutionTime>0.01</ExecutionTime></ApiResponse>",
                  "text/xml");
}

// Errors are sent with HTTP status 200 as well; a client learns of the failure from the Status
// attribute and the error number in the document.
void Error(httplib::Response& res, const std::string& command, long number,
           const std::string& text) {
  res.status = 200;
  res.set_content(R"(<?xml version="1.0" encoding="utf-8"?>)"
                  "\r\n"
                  R"(<ApiResponse Status="ERROR" xmlns="http://api.namecheap.com/xml.response">)"
                  "<Errors><Error Number=\"" +
                      std::to_string(number) + "\">" + XmlEscape(text) +
                      "</Error></Errors><Warnings /><RequestedCommand>" + XmlEscape(command) +
                      "</RequestedCommand><CommandResponse /></ApiResponse>",
                  "text/xml");
}

}  // namespace

NamecheapServer::NamecheapServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  // Registered apart from the API handler, so these requests need no credentials, take no lock and
  // are not recorded.
  server_.server().Get("/getip", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.remote_addr, "text/plain");
  });
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.calls.push_back(ToParamCall(req));
    const ParamCall& call = s.calls.back();
    // Copies the final HTTP status into the recorded call on whichever return is taken. It is
    // declared after the lock and so destroyed before it, which means the write still happens
    // under the mutex. The reference into calls stays valid because no other request can append
    // meanwhile.
    struct Finish {
      ParamCall& call;
      httplib::Response& res;
      ~Finish() { call.status = res.status; }
    } finish{s.calls.back(), res};

    const std::string command = call.Param("Command");
    // Missing parameters are reported before wrong ones, and the first failing check decides the
    // error number.
    if (call.Param("ApiUser").empty())
      return Error(res, command, 1010101, "Parameter APIUser is missing");
    if (call.Param("ApiKey").empty())
      return Error(res, command, 1010102, "Parameter APIKey is missing");
    if (command.empty()) return Error(res, command, 1010104, "Parameter Command is missing");
    if (call.Param("ClientIp").empty())
      return Error(res, command, 1010105, "Parameter ClientIp is missing");
    if (call.Param("ApiUser") != s.options.api_user || call.Param("ApiKey") != s.options.api_key) {
      return Error(res, command, 1011102, "API Key is invalid or API access has not been enabled");
    }
    if (call.Param("UserName") != s.options.api_user) {
      return Error(res, command, 1016103, "UserName is unauthorized");
    }
    // Both the address the client claims and the one it connects from must equal the whitelisted
    // address.
    if (call.Param("ClientIp") != s.options.whitelisted_ip ||
        req.remote_addr != s.options.whitelisted_ip) {
      return Error(res, command, 1011150, "Invalid request IP: " + req.remote_addr);
    }
    // "example" and "co.uk" give the key "example.co.uk". The lookup comes before the command is
    // examined, so an unknown command for an unknown domain is answered with 2019166.
    const std::string name = call.Param("SLD") + "." + call.Param("TLD");
    const auto domain = s.domains.find(name);
    if (domain == s.domains.end()) {
      return Error(res, command, 2019166, "Domain name not found");
    }
    if (command == "namecheap.domains.dns.getHosts") {
      std::string hosts;
      // Host ids are positions in the current list, counted from 1 on each call, so a host's id
      // can change after setHosts.
      int id = 1;
      for (const Host& h : domain->second.hosts) {
        hosts += "<host HostId=\"" + std::to_string(id++) + "\" Name=\"" + XmlEscape(h.name) +
                 "\" Type=\"" + XmlEscape(h.type) + "\" Address=\"" + XmlEscape(h.address) +
                 "\" MXPref=\"" + XmlEscape(h.mx_pref) + "\" TTL=\"" + XmlEscape(h.ttl) +
                 "\" AssociatedAppTitle=\"\" FriendlyName=\"\" IsActive=\"true\" "
                 "IsDDNSEnabled=\"false\" />";
      }
      return Answer(res, command,
                    "<CommandResponse Type=\"namecheap.domains.dns.getHosts\">"
                    "<DomainDNSGetHostsResult Domain=\"" +
                        XmlEscape(name) + "\" EmailType=\"" + XmlEscape(domain->second.email_type) +
                        "\" IsUsingOurDNS=\"true\">" + hosts +
                        "</DomainDNSGetHostsResult></CommandResponse>");
    }
    if (command == "namecheap.domains.dns.setHosts") {
      std::vector<Host> hosts;
      // Reading stops at the first missing number: with HostName1 and HostName3 sent, the third is
      // ignored. Without HostName1 the list is empty and the call removes all hosts of the domain.
      for (int i = 1; call.HasParam("HostName" + std::to_string(i)); ++i) {
        const std::string n = std::to_string(i);
        Host h{call.Param("HostName" + n), call.Param("RecordType" + n), call.Param("Address" + n),
               call.Param("MXPref" + n), call.Param("TTL" + n)};
        // The new list is built aside, so an error in any entry returns with the stored hosts and
        // knot unchanged.
        if (h.type.empty()) return Error(res, command, 2015280, "RecordType" + n + " is missing");
        if (h.address.empty()) return Error(res, command, 2015280, "Address" + n + " is missing");
        // An absent TTL counts as 1800. Text that is no number becomes 0 through atoi and is
        // refused, as the range is 60 to 60000 inclusive.
        const int ttl = h.ttl.empty() ? 1800 : std::atoi(h.ttl.c_str());
        if (ttl < 60 || ttl > 60000) return Error(res, command, 2011331, "Invalid TTL" + n);
        // The default is stored, so getHosts later shows "1800" rather than an empty value.
        if (h.ttl.empty()) h.ttl = "1800";
        hosts.push_back(h);
      }
      // Must run before the assignment below, because it compares the new list with the stored
      // one.
      s.Publish(name, domain->second.hosts, hosts);
      domain->second.hosts = hosts;
      domain->second.last_email_type = call.Param("EmailType");
      return Answer(res, command,
                    "<CommandResponse Type=\"namecheap.domains.dns.setHosts\">"
                    "<DomainDNSSetHostsResult Domain=\"" +
                        XmlEscape(name) +
                        "\" IsSuccess=\"true\"><Warnings /></DomainDNSSetHostsResult>"
                        "</CommandResponse>");
    }
    return Error(res, command, 1010104, "Unknown command " + command);
  };
  server_.server().Get("/xml.response", handle);
  server_.server().Post("/xml.response", handle);
  // Started last, when the options and both routes are in place.
  server_.Start();
}

// Stop joins the server thread while state_, which the handler uses, still exists.
NamecheapServer::~NamecheapServer() { server_.Stop(); }

std::string NamecheapServer::Url() const { return server_.Url(""); }

void NamecheapServer::AddDomain(const std::string& sld, const std::string& tld,
                                const std::vector<Host>& hosts, const std::string& email_type) {
  std::lock_guard lock(state_->mutex);
  const std::string name = sld + "." + tld;
  // The earlier list is passed as empty, so the TXT hosts given here are all added to knot.
  state_->Publish(name, {}, hosts);
  state_->domains[name] = {hosts, email_type, ""};
}

std::vector<NamecheapServer::Host> NamecheapServer::Hosts(const std::string& sld,
                                                          const std::string& tld) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->domains.find(sld + "." + tld);
  // An unknown domain gives an empty list, just like a domain without hosts.
  return it == state_->domains.end() ? std::vector<Host>{} : it->second.hosts;
}

std::string NamecheapServer::LastEmailType(const std::string& sld, const std::string& tld) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->domains.find(sld + "." + tld);
  return it == state_->domains.end() ? "" : it->second.last_email_type;
}

std::vector<ParamCall> NamecheapServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace quillon::fakes
