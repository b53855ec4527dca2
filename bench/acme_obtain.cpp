// Whole-flow benchmark of the ACME client against a local Pebble.
//   bench_obtain serve                       starts Pebble, prints "DIR CA HTTP_PORT", runs until
//                                            SIGTERM
//   bench_obtain obtain DIR CA HTTP_PORT N   obtains one certificate for N names over HTTP-01
// Pebble runs in its own process so that the measured process is the client alone.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "acme/client.h"
#include "acme/log.h"
#include "crypto/key_gen.h"
#include "fakes/pebble.h"

namespace {

using namespace quillon;

class Holder : public acme::AccountHolder {
 public:
  explicit Holder(crypto::PrivateKey key) : key_(std::move(key)) {}
  std::string GetEmail() const override { return ""; }
  std::optional<acme::RegistrationResource> GetRegistration() const override {
    return std::nullopt;
  }
  std::optional<crypto::PrivateKey> GetPrivateKey() const override { return key_; }

 private:
  crypto::PrivateKey key_;
};

class Provider : public acme::ChallengeProvider {
 public:
  explicit Provider(quillon::testing::Http01Responder& responder) : responder_(responder) {}
  core::Status Present(const std::string&, const std::string& token,
                       const std::string& key_auth) override {
    responder_.Set(token, key_auth);
    return {};
  }
  core::Status CleanUp(const std::string&, const std::string& token, const std::string&) override {
    responder_.Remove(token);
    return {};
  }

 private:
  quillon::testing::Http01Responder& responder_;
};

int Serve() {
  // Blocked before any thread starts, so that every thread leaves them to sigwait below.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  quillon::testing::PebbleOptions options;
  for (const char* name : {"PEBBLE_WFE_NONCEREJECT", "PEBBLE_AUTHZREUSE"}) {
    if (const char* value = std::getenv(name)) options.env[name] = value;
  }
  quillon::testing::PebbleServer pebble(options);
  std::cout << pebble.DirectoryUrl() << " " << pebble.ListenerCaFile().string() << " "
            << pebble.HttpPort() << std::endl;
  // Runs until told to stop; returning stops Pebble.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}

int Obtain(const std::string& dir, const std::string& ca, int http_port, int names) {
  const auto start = std::chrono::steady_clock::now();
  quillon::testing::Http01Responder responder(http_port);
  // The run log's lines are written, as in the program, but to nowhere.
  struct Discard : log::LineWriter {
    void WriteLine(std::string_view) override {}
  };
  acme::SetLogWriter(std::make_shared<Discard>());
  net::HttpClientOptions http;
  http.extra_root_pem = quillon::testing::ReadFile(ca);
  http.use_system_roots = false;
  http.proxy = "";
  http.timeout = std::chrono::seconds(120);
  acme::Config config;
  config.ca_dir_url = dir;
  config.user = std::make_shared<Holder>(*crypto::GeneratePrivateKey("P256"));
  config.http_client = std::make_shared<const net::HttpClient>(http);
  config.certificate.key_type = "2048";
  config.certificate.timeout = std::chrono::seconds(60);
  auto client = acme::NewClient(&config);
  if (!client) {
    std::cerr << client.error().Message() << "\n";
    return 1;
  }
  if (auto registered = (*client)->Registration().Register(true); !registered) {
    std::cerr << registered.error().Message() << "\n";
    return 1;
  }
  (*client)->Challenge().SetHTTP01Provider(std::make_shared<Provider>(responder));
  acme::ObtainRequest request;
  // Fresh names each run, so no authorization of an earlier run is reused.
  const std::string run =
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  for (int i = 1; i <= names; ++i) {
    request.domains.push_back("n" + std::to_string(i) + ".r" + run + ".test");
  }
  request.bundle = true;
  auto resource = (*client)->Certificate().Obtain(request);
  if (!resource) {
    std::cerr << resource.error().Message() << "\n";
    return 1;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("obtained %d name(s) in %.2f s\n", names, elapsed.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return Serve();
  if (mode == "obtain" && argc == 6) {
    return Obtain(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  }
  std::cerr << "usage: bench_obtain serve | obtain DIR CA HTTP_PORT NAMES\n";
  return 2;
}
