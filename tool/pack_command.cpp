// d88pack [-f] [--] TEMPLATE OUTPUT [DIR]: writes OUTPUT, a copy of the D88 file TEMPLATE whose
// images' archives hold the member files in DIR.
#include "pack_usage_text.h"
#include "tool/command.h"
#include "tool/packer.h"

int runCommand(const CommandWords& words) {
  // Static, as every buffer of the run is: memory stays flat whatever the input.
  static PackerRun run;
  return runPacker(run, words, kPackUsageText);
}
