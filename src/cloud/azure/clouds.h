// The Azure clouds the program works in, with the sign-in authority and the Resource Manager of
// each. Both addresses can be pointed elsewhere (tests, the demo) for every cloud alike:
// QUILLON_ENDPOINT_AZURE_LOGIN and QUILLON_ENDPOINT_AZURE_ARM (scheme, host and port).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::cloud::azure {

enum class Cloud { kPublic, kChina, kUSGovernment };

// The cloud a configuration names, in any case: "" / "public" / "default" / "azurecloud",
// "china" / "chinacloud" / "azurechina" / "azurechinacloud", "government" / "usgovernment" /
// "azuregovernment" / "azureusgovernment"; nullopt for any other text.
std::optional<Cloud> CloudNamed(std::string_view name);

// The sign-in authority: QUILLON_ENDPOINT_AZURE_LOGIN, else https://login.microsoftonline.com,
// https://login.chinacloudapi.cn or https://login.microsoftonline.us.
std::string LoginEndpoint(Cloud cloud);

// Resource Manager and Resource Graph: QUILLON_ENDPOINT_AZURE_ARM, else
// https://management.azure.com, https://management.chinacloudapi.cn or
// https://management.usgovcloudapi.net.
std::string ArmEndpoint(Cloud cloud);

// The scope a Resource Manager token is asked for: the cloud's own Resource Manager audience
// followed by "/.default" (an endpoint override does not change whom the token is for).
std::string ArmScope(Cloud cloud);

}  // namespace quillon::cloud::azure
