// The interactive set-up reads one provider configuration per line (a JSON object of texts) and
// checks it against the apply and the deployment catalogues.
#include <string>

#include "app/provider_line.h"
#include "check.h"
#include "deploy/catalogue.h"
#include "issue/apply_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  const std::string_view input = fuzz::AsText(data, size);
  // Lines as the set-up reads them: split at "\n", which never reaches the check.
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const std::string line(input.substr(start, end - start));
    start = end + 1;
    for (const core::ProviderList* catalogue :
         {&issue::ApplyProviderList(), &deploy::DeployProviderList()}) {
      const auto accepted = app::CheckProviderLine(line, *catalogue);
      if (!accepted) continue;
      const auto provider = accepted->find("provider");
      FUZZ_CHECK(provider != accepted->end() && catalogue->contains(provider->second));
    }
  }
  return 0;
}
