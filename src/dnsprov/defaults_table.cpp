/*
 * Holds the default settings of the DNS providers as constant rows and looks them up by key. Rows
 * are filled by position: key, prefix, fallback prefix, TTL, propagation timeout, polling
 * interval, HTTP timeout, minimum TTL, extras. The cloudflare row thus reads as TTL 120, 120 s
 * propagation, 2 s polling, 30 s HTTP timeout and minimum TTL 120, with "CF_" as second prefix. A
 * row with extras must also write out the minimum before them, which is why volcengine has a 0
 * there. Leaving a value out in the middle would shift the later ones into the wrong fields.
 */
#include "dnsprov/defaults_table.h"

#include <array>

namespace quillon::dnsprov {
namespace {

using std::chrono::seconds;
using Kind = ExtraVariable::Kind;

// VOLC_HOST and BTDOMAIN_BASE_URL default to the service's own API address, which the provider
// knows; empty here means "the provider's default".
constexpr ExtraVariable kVolcengineExtras[] = {
    {"VOLC_SCHEME", Kind::kText, "https"},
    {"VOLC_HOST", Kind::kText, ""},
    {"VOLC_REGION", Kind::kText, "cn-beijing"},
};
// Defaults are written as text whatever the kind, so the number 5 and the flags appear in quotes;
// each text has to be readable as its Kind.
constexpr ExtraVariable kAwsExtras[] = {
    {"AWS_HOSTED_ZONE_ID", Kind::kText, ""},
    {"AWS_MAX_RETRIES", Kind::kInt, "5"},
    {"AWS_ASSUME_ROLE_ARN", Kind::kText, ""},
    {"AWS_EXTERNAL_ID", Kind::kText, ""},
    {"AWS_PRIVATE_ZONE", Kind::kBool, "false"},
    {"AWS_WAIT_FOR_RECORD_SETS_CHANGED", Kind::kBool, "true"},
};
// An array even for a single entry, because the row's extras field is a span. The span only points
// at the array, so these arrays need static storage.
constexpr ExtraVariable kAzureExtras[] = {{"AZURE_ZONE_NAME", Kind::kText, ""}};
// The proxy variables of Namecheap follow their own lookup order and stay with the provider.
constexpr ExtraVariable kNamecheapExtras[] = {
    {"NAMECHEAP_SANDBOX", Kind::kBool, "false"},
    {"NAMECHEAP_DEBUG", Kind::kBool, "false"},
};
constexpr ExtraVariable kBtDomainExtras[] = {{"BTDOMAIN_BASE_URL", Kind::kText, ""}};

// Azure has no settings HTTP timeout; its API client uses a 5 s client timeout of its own.
const std::array kTable = {
    ProviderDefaults{"aliyun", "ALICLOUD_", "", 600, seconds(60), seconds(2), seconds(10)},
    ProviderDefaults{"tencentcloud", "TENCENTCLOUD_", "", 600, seconds(60), seconds(2),
                     seconds(30)},
    ProviderDefaults{"edgeone", "EDGEONE_", "", 60, seconds(1200), seconds(30), seconds(30)},
    ProviderDefaults{"huaweicloud", "HUAWEICLOUD_", "", 300, seconds(60), seconds(2), seconds(30)},
    ProviderDefaults{"baidu", "BAIDUCLOUD_", "", 300, seconds(60), seconds(2), std::nullopt},
    ProviderDefaults{"volcengine", "VOLC_", "", 600, seconds(240), seconds(10), seconds(15), 0,
                     kVolcengineExtras},
    ProviderDefaults{"aws", "AWS_", "", 10, seconds(120), seconds(4), std::nullopt, 0, kAwsExtras},
    ProviderDefaults{"azure", "AZURE_", "", 60, seconds(120), seconds(2), std::nullopt, 0,
                     kAzureExtras},
    ProviderDefaults{"cloudflare", "CLOUDFLARE_", "CF_", 120, seconds(120), seconds(2), seconds(30),
                     120},
    ProviderDefaults{"cloudns", "CLOUDNS_", "", 60, seconds(180), seconds(10), seconds(30)},
    ProviderDefaults{"constellix", "CONSTELLIX_", "", 60, seconds(60), seconds(10), seconds(30)},
    ProviderDefaults{"bunny", "BUNNY_", "", 60, seconds(120), seconds(2), seconds(30), 60},
    ProviderDefaults{"gcore", "GCORE_", "", 120, seconds(360), seconds(20), seconds(10)},
    ProviderDefaults{"godaddy", "GODADDY_", "", 600, seconds(120), seconds(2), seconds(30), 600},
    ProviderDefaults{"namecheap", "NAMECHEAP_", "", 120, seconds(3600), seconds(15), seconds(60), 0,
                     kNamecheapExtras},
    ProviderDefaults{"namedotcom", "NAMECOM_", "", 300, seconds(900), seconds(20), seconds(10),
                     300},
    ProviderDefaults{"namesilo", "NAMESILO_", "", 3600, seconds(60), seconds(2), std::nullopt},
    ProviderDefaults{"ns1", "NS1_", "", 120, seconds(60), seconds(2), seconds(10)},
    ProviderDefaults{"rainyun", "RAINYUN_", "", 120, seconds(120), seconds(2), seconds(30)},
    ProviderDefaults{"spaceship", "SPACESHIP_", "", 120, seconds(60), seconds(2), seconds(30)},
    ProviderDefaults{"westcn", "WESTCN_", "", 60, seconds(120), seconds(10), seconds(30)},
    ProviderDefaults{"corvane", "CORVANE_", "", 600, seconds(60), seconds(2), seconds(30)},
    ProviderDefaults{"btdomain", "BTDOMAIN_", "", 600, seconds(60), seconds(2), seconds(30), 0,
                     kBtDomainExtras},
    // The webhook's values are fixed by the factory, which also sets its propagation timeout.
    ProviderDefaults{"webhook", "", "", 600, std::nullopt, seconds(2), seconds(30)},
};

}  // namespace

// The view refers to the static table itself, so it stays valid and nobody has to free it.
std::span<const ProviderDefaults> ProviderDefaultsTable() { return kTable; }

// Compares exactly and by case: "aws" is found, "AWS" gives nullptr. The first match is returned,
// so a second row with the same key would never be reached.
const ProviderDefaults* FindProviderDefaults(std::string_view key) {
  // The loop variable must stay a reference: the returned address then points into the table, not
  // at a local copy that dies with the function.
  for (const auto& row : kTable) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

}  // namespace quillon::dnsprov
