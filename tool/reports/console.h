// Everything the tool says: the listing on standard output, and every message on standard
// error in one form, "d88unpack: FILE: what", FILE being the D88 file the line is about.
//
// Each line leaves whole, in one write: runs in parallel into one pipe or file (xargs -P) keep
// every line that fits the pipe's atomic size whole. A message goes out alone, at its end; the
// listing's lines go out together, as many whole lines a write as fit in kAtomicWriteSize, or
// each at its end where standard output is a terminal.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/process.h"

constexpr char kProgramName[] = "d88unpack";

// Room for a name as every human line shows it: a path of up to 4,096 bytes, each byte shown
// as at most four ("\x1b").
constexpr size_t kShownNameSize = 4 * 4096 + 4;

// Writes name into dest (size bytes, terminated) as every human line shows it: each control
// character escaped, as \t, \n, \r or \xHH, so that no name forges a line or reaches the
// terminal as a command: C0 (00 to 1F hex), DEL (7F) and C1, the last both as UTF-8 (C2 80 to
// C2 9F, "\xc2\x9b") and as a byte of 80 to 9F that begins no well-formed UTF-8 character nor
// Shift_JIS pair (on Windows: as the ANSI code page has them, consoleControls()). Every other
// byte as it is, a backslash and the characters of Shift_JIS and UTF-8 included. A name that
// does not fit ends in "...". Returns dest.
const char* escapeName(const char* name, char* dest, size_t size);
// The same for a name of length bytes, which may hold NUL bytes.
const char* escapeBytes(const char* name, size_t length, char* dest, size_t size);
// The same for a console that takes the C1 controls given (this system's: consoleControls()).
const char* escapeBytes(const char* name, size_t length, char* dest, size_t size,
                        const ConsoleControls& controls);

// Room for a count with its digits in groups of three, "9,223,372,036,854,775,807".
constexpr size_t kCountSize = 32;
// Writes value with its digits in groups of three ("348,848") into dest; returns dest.
const char* formatCount(int64_t value, char* dest, size_t size);

// The widest a line of the listing is made, in columns, and the indent of each line wrapped.
constexpr size_t kLineColumns = 80;
constexpr size_t kWrapIndent = 2;
// The most bytes a pipe takes in one piece, whatever other writers do (PIPE_BUF on Linux; the
// least POSIX allows is 512): the listing's writes are no longer, but for a longer line.
constexpr size_t kAtomicWriteSize = 4096;
// The text held before it is written: the longest line that still leaves in one write. A
// record of --json up to twice its writer's buffer, a listing line with two names.
constexpr size_t kListingHeldSize = 65536;
constexpr size_t kMessageHeldSize = 32768;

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
    streamsPrepared_ = false;
  }

  // Whether the console takes UTF-8 (asked once), where disk names are shown decoded from
  // Shift_JIS; a test or the fuzzer may say it.
  bool takesUtf8();
  void setTakesUtf8(bool utf8) { utf8_ = utf8 ? 1 : 0; }
  // Writes text, one line of the listing without its end, as lines of at most kLineColumns
  // columns, each after the first indented by kWrapIndent: broken at a space, after a comma,
  // semicolon or colon where one stands in the line's second half. A word that fits no line is
  // broken where the line is full.
  void sayWrapped(const char* text);

  // Writes one line (or, for kListing, any text). Standard output goes out before each
  // standard error line, so that the two keep their order in a shared log.
#if defined(__GNUC__)
  __attribute__((format(printf, 3, 4)))
#endif
  void
  say(Line line, const char* format, ...);
  // Listing text as it is: length bytes (a record of --json).
  void sayListing(const char* text, size_t length);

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
  // Writes standard output's text held, and reports what it could not take; false in that case.
  bool finish();
  // Whether standard output has refused a write already.
  bool outputFailed() const {
    return outputError_ != 0;
  }

 private:
  // Text not written yet, and what of it is whole lines.
  template <size_t kSize>
  struct Held {
    char bytes[kSize];
    size_t length = 0;
    size_t whole = 0;  // bytes up to the last line's end
  };

  void write(Line line, const char* format, va_list arguments);
  bool namesInput() const {
    return input_ != nullptr || (inputs_ != nullptr && inputCount_ > 0);
  }
  void addInputNames();
  void noteOutputError(int error);
  // Standard output and error written unbuffered by the C library, so that each write of the
  // console's is one of the system's: once, before their first write.
  void prepareStreams();
  // Appends formatted text to the listing or to the message being made; what does not fit
  // even once the held text is written goes out in pieces. The listing's: where the new text
  // starts in what is held.
  size_t addListing(const char* format, va_list arguments);
  size_t addListingBytes(const char* text, size_t length);
  // Writes held text until length bytes more fit, whole lines first.
  void makeRoom(size_t length);
  void addMessage(const char* format, va_list arguments);
  void addMessageBytes(const char* text, size_t length);
  // The listing's new text at from: each line end that it holds, by the rule above.
  void noteListingLines(size_t from);
  // Writes the listing's first count held bytes, in one write, and keeps the rest.
  void sendListing(size_t count);
  void sendMessage();
  bool send(std::FILE* stream, const char* bytes, size_t count);

  std::FILE* listing_ = stdout;
  std::FILE* messages_ = stderr;
  const char* program_ = kProgramName;
  const char* input_ = nullptr;
  const char* const* inputs_ = nullptr;  // with inputCount_, where set in place of input_
  int inputCount_ = 0;
  bool streamsPrepared_ = false;
  bool listingIsTerminal_ = false;  // each line goes out at its end
  int outputError_ = 0;
  bool outputErrorReported_ = false;
  int utf8_ = -1;  // not asked yet
  Held<kListingHeldSize> heldListing_;
  Held<kMessageHeldSize> message_;
};
