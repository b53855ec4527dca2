// quillon: TLS certificates of certificate-service orders, issued over ACME and deployed.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "deploy/catalogue.h"
#include "deploy/plugin.h"
#include "issue/apply_catalogue.h"
#include "storage/schema.h"

int main(int argc, char** argv) {
  if (auto prepared = quillon::storage::PrepareDatabase(); !prepared) {
    std::fputs((prepared.error().Message() + "\n").c_str(), stderr);
    return 1;
  }
  // The catalogues are read-only from here on; the plugin registry fills on the first plugin call.
  quillon::issue::ApplyProviderList();
  quillon::deploy::DeployProviderList();
  quillon::deploy::plugin::ResetPluginRegistry();

  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = quillon::app::RunCommand(args);
  std::fflush(stdout);
  return status;
}
