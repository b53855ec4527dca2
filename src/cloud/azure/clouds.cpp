/*
 * Maps a configured cloud name to one of three Azure clouds, and a cloud to its sign-in address,
 * Resource Manager address and token scope. The addresses sit in one table behind AddressesOf; the
 * two endpoint functions offer them as defaults that an override can replace, while the scope is
 * built from the table directly.
 */
#include "cloud/azure/clouds.h"

#include <array>

#include "core/ascii.h"
#include "core/env.h"

namespace quillon::cloud::azure {
namespace {

struct CloudAddresses {
  std::string_view login;
  std::string_view arm;
};

// The entries are static, so the returned reference stays valid for the life of the program.
const CloudAddresses& AddressesOf(Cloud cloud) {
  static const CloudAddresses kPublic{"https://login.microsoftonline.com",
                                      "https://management.azure.com"};
  static const CloudAddresses kChina{"https://login.chinacloudapi.cn",
                                     "https://management.chinacloudapi.cn"};
  static const CloudAddresses kGovernment{"https://login.microsoftonline.us",
                                          "https://management.usgovcloudapi.net"};
  switch (cloud) {
    case Cloud::kChina:
      return kChina;
    case Cloud::kUSGovernment:
      return kGovernment;
    // Public shares the return after the switch. With no default label, a compiler can warn when a
    // new enumerator is left out.
    case Cloud::kPublic:
      break;
  }
  return kPublic;
}

}  // namespace

std::optional<Cloud> CloudNamed(std::string_view name) {
  struct Alias {
    std::string_view name;
    Cloud cloud;
  };
  // Aliases must be written in lower case, since they are compared with the lowered name:
  // "AzureChinaCloud" is looked up as "azurechinacloud" and gives kChina.
  static constexpr std::array kAliases = {
      Alias{"", Cloud::kPublic},
      Alias{"public", Cloud::kPublic},
      Alias{"default", Cloud::kPublic},
      Alias{"azurecloud", Cloud::kPublic},
      Alias{"china", Cloud::kChina},
      Alias{"chinacloud", Cloud::kChina},
      Alias{"azurechina", Cloud::kChina},
      Alias{"azurechinacloud", Cloud::kChina},
      Alias{"government", Cloud::kUSGovernment},
      Alias{"usgovernment", Cloud::kUSGovernment},
      Alias{"azuregovernment", Cloud::kUSGovernment},
      Alias{"azureusgovernment", Cloud::kUSGovernment},
  };
  const std::string lower = core::AsciiLower(name);
  for (const Alias& alias : kAliases) {
    if (alias.name == lower) return alias.cloud;
  }
  return std::nullopt;
}

std::string LoginEndpoint(Cloud cloud) {
  return core::ServiceEndpoint("AZURE_LOGIN", AddressesOf(cloud).login);
}

std::string ArmEndpoint(Cloud cloud) {
  return core::ServiceEndpoint("AZURE_ARM", AddressesOf(cloud).arm);
}

std::string ArmScope(Cloud cloud) { return std::string(AddressesOf(cloud).arm) + "/.default"; }

}  // namespace quillon::cloud::azure
