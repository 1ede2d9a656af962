// The command: its command line, the walk over the images and the exit code.
#pragma once

// Runs d88unpack. args are the command line's words as files are opened by them (UTF-8 on
// Windows), shownArgs the same words as the console shows them (its ANSI code page on
// Windows); on POSIX systems both are argv.
int runCommand(int argc, const char* const* args, const char* const* shownArgs);
