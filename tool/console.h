// Everything the tool says: the listing on standard output, and every message on standard
// error in one form, "d88unpack: FILE: what", FILE being the D88 file the line is about.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

constexpr char kProgramName[] = "d88unpack";

enum class Line {
  kListing,     // standard output: banners, the member listing, help, maps
  kAboutInput,  // standard error: "d88unpack: FILE: ..." for the D88 file being read
  kAboutRun,    // standard error: "d88unpack: ..." for what concerns no one D88 file
  kExact,       // standard error as given: the usage line and the Japanese open failure
};

class Console {
 public:
  // The program that every standard error line names first.
  void setProgram(const char* name) { program_ = name; }
  // The D88 file that kAboutInput lines name, as the console shows its name; nullptr for none.
  void setInput(const char* shownPath) {
    input_ = shownPath;
    inputs_ = nullptr;
    inputCount_ = 0;
  }
  // Several D88 files that kAboutInput lines name together, "a.d88 + b.d88": the dumps of a
  // merge. The names stay the caller's.
  void setInputs(const char* const* shownPaths, int count) {
    input_ = nullptr;
    inputs_ = shownPaths;
    inputCount_ = count;
  }
  // Writes the names that kAboutInput lines give, as they give them, as a kListing text.
  void sayInputNames();
  // Where the listing and the messages go, standard output and error unless the fuzzer or a
  // test captures them.
  void setStreams(std::FILE* listing, std::FILE* messages) {
    listing_ = listing;
    messages_ = messages;
  }

  // Writes one line (or, for kListing, any text). Standard output goes out before each
  // standard error line, so that the two keep their order in a shared log.
#if defined(__GNUC__)
  __attribute__((format(printf, 3, 4)))
#endif
  void
  say(Line line, const char* format, ...);

  // A standard error line written in parts: startLine writes what say() writes before its text,
  // addToLine a part of the text, endLine the line's end. For lines whose parts are many.
  void startLine(Line line);
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  void
  addToLine(const char* format, ...);
  void endLine();

  // Standard output was closed when the run started: the listing can't be written.
  void standardOutputMissing();
  // Flushes standard output and reports what it could not take; false in that case.
  bool finish();
  // Whether standard output has refused a write already.
  bool outputFailed() const {
    return outputError_ != 0;
  }

 private:
  void write(Line line, const char* format, va_list arguments);
  bool namesInput() const {
    return input_ != nullptr || (inputs_ != nullptr && inputCount_ > 0);
  }
  void writeInputNames(std::FILE* stream);
  void noteOutputError(int error);

  std::FILE* listing_ = stdout;
  std::FILE* messages_ = stderr;
  const char* program_ = kProgramName;
  const char* input_ = nullptr;
  const char* const* inputs_ = nullptr;  // with inputCount_, where set in place of input_
  int inputCount_ = 0;
  bool outputPending_ = false;
  int outputError_ = 0;
  bool outputErrorReported_ = false;
};
