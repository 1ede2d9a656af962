// What both systems share of their file systems: the named output file where no unnamed one
// can be made.
#include "platform/file_system.h"

#include "platform/numbered_names.h"
#include "platform/pending_output.h"
#include "platform/process.h"

int createNamedPendingOutput(const char* path, PendingOutput& output) {
  // No ending signal between the file's making and its naming: it is removed if one comes.
  holdEndingSignals();
  const int error = makeNumbered(path, output.tag, processNumber(), output.temporaryName,
                                 sizeof output.temporaryName, [&](const char* name) {
                                   const OpenedFile created = createNewFile(name, true);
                                   output.descriptor = created.descriptor;
                                   return created.error;
                                 });
  if (error == 0) {
    setFileToRemoveOnSignal(output.temporaryName);
  }
  releaseEndingSignals();
  return error;
}
