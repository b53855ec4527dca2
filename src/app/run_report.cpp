/*
 * Reads the strict exit switch; any value but "1" leaves it off.
 */
#include "app/run_report.h"

#include "storage/settings.h"

namespace quillon::app {

bool StrictExitEnabled() {
  return storage::EnvOrSetting("QUILLON_STRICT_EXIT", "strict_exit") == "1";
}

}  // namespace quillon::app
