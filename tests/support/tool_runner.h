// Runs the built d88unpack or d88pack in a scratch directory of its own and captures what it
// did.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A fresh empty directory for one test, below the directory the tests were started in, made
// the current directory for the test's life.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The tools' paths as the tests pass them, which is also their argv[0].
std::string toolPath();
std::string packToolPath();

// How the shell starts the tool, beyond its arguments.
struct RunOptions {
  // Shell words in front of the tool's command: a pipe into it, "ulimit ...;", a wrapper.
  std::string prefix;
  // Where standard output goes, as a redirection ("" for the capture that ToolRun::out holds).
  std::string outputRedirection;
  // Starts the tool with no standard output at all (on Windows: no handle, and no cmd; prefix,
  // suffix, outputRedirection and sharedLog then do nothing there).
  bool standardOutputClosed = false;
  // Standard error goes where standard output goes, as in a shared log; ToolRun::out holds both.
  bool sharedLog = false;
  // Shell words after the command and its redirections: what closes a group the prefix opened.
  std::string suffix;
  // Bytes the tool reads through a pipe as its standard input. On Windows an anonymous pipe:
  // the tool is then started itself, not through cmd (see also standardOutputClosed).
  bool pipeInput = false;
  std::string input;
  // NAME=value settings of the tool's environment (POSIX: env after the prefix).
  // On Windows the tool is then started itself, not through cmd.
  std::vector<std::string> environment;
  // Seconds after which the tool and its shell are ended, the run's exit code then 124 (as
  // timeout(1) has it); 0: no limit. For inputs that would make the tool wait for ever.
  int timeLimitSeconds = 0;
};

// The exit code of a run that timeLimitSeconds ended.
constexpr int kTimedOut = 124;

// Runs d88unpack (runTool) or d88pack (runPackTool) with these arguments in the current
// directory.
ToolRun runTool(const std::vector<std::string>& args, const RunOptions& options = {});
ToolRun runPackTool(const std::vector<std::string>& args, const RunOptions& options = {});

// The Windows ANSI code page the tool prints its paths in (932 Japanese, 1252 Western); 0
// elsewhere.
int ansiCodePage();

// Whether the tests run as root, for whom permissions deny nothing.
bool runningAsRoot();

// Makes a FIFO at path; false where there are none (Windows).
bool makeFifo(const std::filesystem::path& path);

// Console text as the tool writes it here: on Windows each "\n" goes out as "\r\n".
std::string consoleText(const std::string& text);

// The names of the entries of a directory, sorted.
std::vector<std::string> directoryEntries(const std::filesystem::path& directory);

// Whether the tool runs as a Windows program, whose file system and messages differ.
bool onWindows();

// Whether that Windows is Wine, which shows the POSIX file system underneath.
bool underWine();

// Runs a command of the POSIX shell, /bin/sh, in the current directory: on POSIX systems, and
// under Wine, which starts the host's. Its exit code, or -1 with the reason in whyNot where it
// could not run (Windows itself has no such shell). Under Wine the command is passed inside
// double quotes: it holds none itself. Its output goes where it redirects it.
int runPosixCommand(const std::string& command, std::string& whyNot);

// Makes a symbolic link at link to target (a path relative to the link's directory, with '/'),
// as the POSIX system has it; under Wine a POSIX link, which Wine shows as the file it points
// to. False, with the reason in whyNot, where none can be made.
bool makeSymbolicLink(const std::string& target, const std::filesystem::path& link,
                      std::string& whyNot);
