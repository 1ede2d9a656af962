// A program's command behind the one entry point: d88unpack and d88pack each link their own
// (unpack_command.cpp, pack_command.cpp).
#pragma once

#include "tool/command/command_line.h"

// Runs the program with its command line's words: the exit code.
int runCommand(const CommandWords& words);
