// A local stand-in for everything quillon talks to, on loopback only, for the demo and the
// whole-process benchmarks: a real Pebble ACME server resolving through a real knot, the
// certificate-service stand-in with the given orders, a web server for the web root on Pebble's
// HTTP-01 port, a webhook endpoint and an Alibaba Cloud DNS stand-in (credentials "demo-key-id" /
// "demo-key-secret", zone example.test) that both publish DNS-01 records into knot. Two ACME
// stand-ins (plain HTTP) serve orders whose argument ends in "@ari" (a directory with renewalInfo,
// whose windows lie years ahead) or "@plain" (the same without renewalInfo); other orders are
// Pebble's.
//
//   quillon_lab WORKDIR TOKEN=name1,name2[@ari|@plain] [TOKEN=...]
//
// Writes WORKDIR/lab.env (shell variables for the program and the scripts) once everything
// answers, then runs until SIGTERM or SIGINT.
#include <httplib.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

extern char** environ;

#include "fakes/acme_stub.h"
#include "fakes/alidns.h"
#include "fakes/cert_service.h"
#include "fakes/knot.h"
#include "fakes/loopback_tls.h"
#include "fakes/pebble.h"

namespace {

using namespace quillon;
namespace fs = std::filesystem;

// PEBBLE_* variables of the lab's own environment reach Pebble (benchmarks set
// PEBBLE_WFE_NONCEREJECT=0 and PEBBLE_AUTHZREUSE=0 this way).
std::map<std::string, std::string> PebbleEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (entry.starts_with("PEBBLE_") && eq != std::string::npos) {
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  return env;
}

int Usage() {
  std::cerr << "usage: quillon_lab WORKDIR TOKEN=name1,name2[@ari|@plain] [TOKEN=...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const fs::path work = fs::absolute(argv[1]);
  fs::create_directories(work / "www");

  try {
    fakes::Knot knot({.zones = {"example.test"}, .wildcard_a = "127.0.0.1"});
    quillon::testing::PebbleServer pebble({.env = PebbleEnvironment(),
                                           .extra_config = "\"certificateValidityPeriod\": 7776000",
                                           .dns_server = knot.resolver_address()});
    // From here on the stop signals are blocked, in this thread and in the server threads that
    // follow; the main thread waits for them below. (knotd and Pebble, started above, keep the
    // default handling, so they still stop on SIGTERM.)
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    quillon::testing::AcmeStub ari_stub;
    ari_stub.options().renewal_info = true;
    quillon::testing::AcmeStub plain_stub;
    fakes::CertService service;
    for (int i = 2; i < argc; ++i) {
      std::string order = argv[i];
      const auto eq = order.find('=');
      if (eq == std::string::npos) return Usage();
      std::string directory = pebble.DirectoryUrl();
      for (auto [suffix, stub] : {std::pair{"@ari", &ari_stub}, std::pair{"@plain", &plain_stub}}) {
        if (order.ends_with(suffix)) {
          order.resize(order.size() - std::string_view(suffix).size());
          directory = stub->DirectoryUrl();
        }
      }
      service.AddOrder(order.substr(0, eq),
                       {order.substr(eq + 1), directory, "2099-12-31 23:59:59"});
    }

    httplib::Server files;
    files.set_mount_point("/", (work / "www").string());
    if (!files.bind_to_port("127.0.0.1", pebble.HttpPort()))
      throw std::runtime_error("web root port");
    std::thread files_thread([&] { files.listen_after_bind(); });

    quillon::testing::LoopbackServer hook;
    hook.server().Post("/hook", [&](const httplib::Request& req, httplib::Response& res) {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("action") || !body.contains("fqdn") ||
          !body.contains("value")) {
        res.status = 400;
        return;
      }
      const std::string action = body["action"];
      if (action == "present") {
        knot.AddRecord(body["fqdn"].get<std::string>(), "TXT", 60,
                       body["value"].get<std::string>());
      } else {
        knot.RemoveRecord(body["fqdn"].get<std::string>(), "TXT", body["value"].get<std::string>());
      }
      res.set_content("{}", "application/json");
    });
    hook.Start();

    fakes::AlidnsServer alidns(
        {.access_key_id = "demo-key-id", .access_key_secret = "demo-key-secret", .knot = &knot});
    alidns.AddDomain("example.test");

    std::ofstream env(work / "lab.env.tmp");
    env << "QUILLON_SERVICE_URL=" << service.base_url() << "\n"
        << "VELA_CA_CERTIFICATES=" << pebble.ListenerCaFile().string() << "\n"
        << "QUILLON_NAME_SERVERS=" << knot.resolver_address() << "\n"
        << "LAB_WEBROOT=" << (work / "www").string() << "\n"
        << "LAB_HOOK_URL=" << hook.Url("/hook") << "\n"
        << "QUILLON_ENDPOINT_ALIDNS=" << alidns.Url() << "\n"
        << "LAB_ACME_DIRECTORY=" << pebble.DirectoryUrl() << "\n"
        << "LAB_ARI_DIRECTORY=" << ari_stub.DirectoryUrl() << "\n"
        << "LAB_PLAIN_DIRECTORY=" << plain_stub.DirectoryUrl() << "\n"
        << "LAB_HTTP_PORT=" << pebble.HttpPort() << "\n";
    env.close();
    fs::rename(work / "lab.env.tmp", work / "lab.env");

    int signal = 0;
    sigwait(&stop, &signal);
    files.stop();
    files_thread.join();
    fs::remove(work / "lab.env");
  } catch (const std::exception& e) {
    std::cerr << "quillon_lab: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
