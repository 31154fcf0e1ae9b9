// The fatal stop of the checks in every module, through the debug output.
#include "vek-core/vek-core.h"

namespace {

// The check's location is recorded (taking the debug lock) as for any message, and the text
// goes to the sinks and standard error before the process ends.
void stopThroughDebug(const char* module, int line, const char* message) {
  DebugMessage(module, line).fatal("%s", message);
}

}  // namespace

int Debug_InstallAssertStop() {
  return Assert_SetStop(stopThroughDebug);
}
