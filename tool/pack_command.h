// d88pack's job behind its command line, for the command and the fuzzer alike.
#pragma once

#include "tool/archive_packing.h"

// What the command line says: paths as files are opened by them, and as the console shows them.
struct PackRequest {
  bool replace;  // -f: an existing OUTPUT is replaced
  const char* templatePath;
  const char* shownTemplate;
  const char* outputPath;
  const char* shownOutput;
};

// Writes OUTPUT from the template and the member files in run.directory, or nothing; says
// every error. Returns the exit code: 0 written, 1 not.
int packFiles(PackRun& run, const PackRequest& request);
