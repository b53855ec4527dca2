// quillon: TLS certificates of certificate-service orders, issued over ACME and deployed.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "storage/schema.h"

int main(int argc, char** argv) {
  if (auto prepared = quillon::storage::PrepareDatabase(); !prepared) {
    std::fputs((prepared.error().Message() + "\n").c_str(), stderr);
    return 1;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = quillon::app::RunCommand(args);
  std::fflush(stdout);
  return status;
}
