// d88pack [-f] [--] TEMPLATE OUTPUT [DIR]: writes OUTPUT, a copy of the D88 file TEMPLATE whose
// images' archives hold the member files in DIR.
#include "pack_usage_text.h"
#include "tool/main/command.h"
#include "tool/runs/packer.h"

namespace {

// Static, as every buffer of the run is: memory stays flat whatever the input. At namespace
// scope, not in the function: a static there is guarded by the C++ runtime library, which the
// programs then load at every start.
PackerRun run;

}  // namespace

int runCommand(const CommandWords& words) {
  return runPacker(run, words, kPackUsageText);
}
