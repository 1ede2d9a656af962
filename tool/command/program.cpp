/*
 * Brackets a run: readies the process before files are opened, prints help, version and usage
 * texts, and words the faults of an input file. Everything goes out through the caller's Console.
 * The help, version and usage functions also finish that Console and return an exit code, while
 * the two report functions only write their lines and leave the outcome to the caller.
 */
#include "tool/command/program.h"

#include <cstring>

#include "platform/process.h"
#include "tool/reports/verdict_text.h"

namespace {

// "ファイルをオープンできません" (the file cannot be opened): in Shift_JIS for the Japanese
// Windows console and any console that does not take UTF-8, and in UTF-8 for one that does.
constexpr char kOpenFailureShiftJis[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82"
    "\xdc\x82\xb9\x82\xf1";
constexpr char kOpenFailureUtf8[] =
    "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe3\x82\x92\xe3\x82\xaa\xe3\x83\xbc\xe3\x83"
    "\x97\xe3\x83\xb3\xe3\x81\xa7\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93";

}  // namespace

bool startRun(Console& console) {
  const StreamReservation streams = reserveStandardStreams();
  if (streams.error != 0) {
    // A file opened now could take a standard stream's number and get the listing.
    console.say(Line::kAboutRun, "a closed standard stream can't be reopened: %s",
                std::strerror(streams.error));
    return false;
  }
  // A closed standard output doesn't stop the run here; the error noted makes finish() return
  // false at the end.
  if (streams.outputWasClosed) {
    console.standardOutputMissing();
  }
  handleSignals();
  return true;
}

int sayHelp(Console& console, const char* text) {
  console.say(Line::kListing, "%s", text);
  // The text may still sit in the stream's buffer, so only finish(), which flushes it, can tell
  // whether it was written.
  return console.finish() ? kExitSuccess : kExitFailure;
}

int sayVersion(Console& console, const char* program, const char* version) {
  console.say(Line::kListing, "%s %s\n", program, version);
  return console.finish() ? kExitSuccess : kExitFailure;
}

int sayUsage(Console& console, const char* usage, const char* program, const char* problem) {
  if (problem != nullptr && problem[0] != '\0') {
    console.say(Line::kAboutRun, "%s", problem);
  }
  // usage is itself the format, so it must hold exactly one %s; problem is passed as an argument,
  // so a percent sign in it prints as it stands.
  console.say(Line::kExact, usage, program);
  console.finish();
  return kExitFailure;
}

void reportInputFault(Console& console, const InputStatus& status, bool withJapaneseLine) {
  const char* reason = std::strerror(status.error);
  switch (status.fault) {
    case InputFault::kCannotOpen:
      // This line goes out bare, without program or file name; the prefixed line with the system's
      // reason follows either way.
      if (withJapaneseLine) {
        console.say(Line::kExact, "%s",
                    consoleTakesUtf8() ? kOpenFailureUtf8 : kOpenFailureShiftJis);
      }
      console.say(Line::kAboutInput, "cannot open: %s", reason);
      break;
    case InputFault::kCannotCopy:
      console.say(Line::kAboutInput, "cannot copy to a temporary file: %s", reason);
      break;
    case InputFault::kReadError:
    case InputFault::kNoSuchImage:
    case InputFault::kNone:
      console.say(Line::kAboutInput, "read error: %s", reason);
      break;
  }
}

void reportNotAD88File(Console& console, const FileStart& start) {
  Text reason;
  addFileReason(start, reason);
  console.say(Line::kAboutInput, "not a D88 file (%s)", reason.str());
}
