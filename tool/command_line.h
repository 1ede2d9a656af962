// What the two programs' command lines share: how a run starts, and the words that name
// options. An option's word names the option only where no file has that name, so that a
// file called "--help" or "-" is read like any other.
#pragma once

class Console;

// Makes the process safe to open files in: every standard stream that was closed at start is
// given a descriptor of its own (a closed standard output is then reported at the end), and a
// write past a file size limit fails instead of ending the process. False, said, where a
// closed stream can't be given one: the run must stop before it opens anything.
bool startRun(Console& console);

// Whether arg is word, exactly (letter case included).
bool isWord(const char* arg, const char* word);
// Whether arg is word and no file has that name.
bool isOptionWord(const char* arg, const char* word);
