// d88unpack [OPTION...] [--] FILE...: unpacks, lists or maps the archives of D88 files.
#include "tool/main/command.h"
#include "tool/runs/unpacker.h"
#include "usage_text.h"

namespace {

// Static, as every buffer of the run is: memory stays flat whatever the input. At namespace
// scope, not in the function: a static there is guarded by the C++ runtime library, which the
// programs then load at every start.
UnpackerRun run;

}  // namespace

int runCommand(const CommandWords& words) {
  return runUnpacker(run, words, kUsageText);
}
