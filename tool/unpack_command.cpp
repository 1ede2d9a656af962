// d88unpack [OPTION...] [--] FILE...: unpacks, lists or maps the archives of D88 files.
#include "tool/command.h"
#include "tool/unpacker.h"
#include "usage_text.h"

int runCommand(const CommandWords& words) {
  // Static, as every buffer of the run is: memory stays flat whatever the input.
  static UnpackerRun run;
  return runUnpacker(run, words, kUsageText);
}
