// What the two programs share around their runs: the start of a run, the exit codes, help and
// version, and one text for each fault of reading a D88 file.
#pragma once

#include "archive/archive_verdict.h"
#include "disk/input_file.h"
#include "tool/reports/console.h"

// Exit codes: done; failed (nothing, or not everything, was done); read, and damaged.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitDamaged = 2;

// Makes the process safe to open files in: every standard stream that was closed at start is
// given a descriptor of its own (a closed standard output is then reported at the end), a
// failed write is an error and no signal, and an interrupt removes the file being written.
// False, said, where a closed stream can't be given one: the run must stop before it opens
// anything.
bool startRun(Console& console);

// The help text or the version line on standard output: kExitSuccess, or kExitFailure where
// standard output can't take it (said).
int sayHelp(Console& console, const char* text);
int sayVersion(Console& console, const char* program, const char* version);
// The usage line (a format with one %s, the program's name), after a line of what is wrong
// where problem is neither nullptr nor empty: kExitFailure.
int sayUsage(Console& console, const char* usage, const char* program, const char* problem);

// Says why the D88 file being read can't be read. withJapaneseLine: an open failure first
// gets the tool's Japanese line, in the console's own encoding.
void reportInputFault(Console& console, const InputStatus& status, bool withJapaneseLine);

// Says that the D88 file being read is not one, and why: "not a D88 file (...)".
void reportNotAD88File(Console& console, const FileStart& start);
