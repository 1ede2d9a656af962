// The command: its command line, the walk over the images and the exit code. d88unpack and
// d88pack each link their own (command.cpp, pack_command.cpp) behind the one entry point.
#pragma once

// Runs the program. args are the command line's words as files are opened by them (UTF-8 on
// Windows), shownArgs the same words as the console shows them (its ANSI code page on
// Windows); on POSIX systems both are argv.
int runCommand(int argc, const char* const* args, const char* const* shownArgs);
