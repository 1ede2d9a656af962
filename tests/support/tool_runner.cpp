#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kCmdNotStarted = -1;
constexpr int kCmdCouldNotStart = 9009;
constexpr int kStartAttempts = 3;

// The directory the test run started in: the build directory, which holds the tool.
const fs::path& startDirectory() {
  static const fs::path directory = fs::current_path();
  return directory;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path captureDirectory() {
  return startDirectory() / "e2e-captures";
}

std::string currentTestName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                     : std::string("outside-a-test");
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// The program and its arguments, each quoted.
std::string toolCommand(const std::string& program, const std::vector<std::string>& args) {
  std::string command = '"' + program + '"';
  for (const std::string& arg : args) {
    command += " \"" + arg + '"';
  }
  return command;
}

#ifdef _WIN32

std::wstring utf16(const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  return wide;
}

int systemInUtf16(const std::string& utf8) {
  return _wsystem(utf16(utf8).c_str());
}

// Starts the command line itself, with no standard output handle and standard error into
// errPath, as a parent that closed its own output would: cmd has no way to say that.
int runWithoutStandardOutput(const std::string& commandLine, const fs::path& errPath) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  const HANDLE err = CreateFileW(errPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (err == INVALID_HANDLE_VALUE) {
    return -1;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = INVALID_HANDLE_VALUE;
  startup.hStdError = err;
  std::wstring line = utf16(commandLine);
  PROCESS_INFORMATION process = {};
  DWORD exitCode = static_cast<DWORD>(-1);
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(err);
  return static_cast<int>(exitCode);
}

#else

int systemInUtf16(const std::string& utf8) {
  return std::system(utf8.c_str());
}

#endif

}  // namespace

int ansiCodePage() {
#ifdef _WIN32
  return static_cast<int>(GetACP());
#else
  return 0;
#endif
}

bool runningAsRoot() {
#ifdef _WIN32
  return false;
#else
  return geteuid() == 0;
#endif
}

bool makeFifo(const fs::path& path) {
#ifdef _WIN32
  static_cast<void>(path);
  return false;
#else
  return mkfifo(path.c_str(), 0666) == 0;
#endif
}

bool onWindows() {
  return D88UNPACK_TESTS_ON_WINDOWS != 0;
}

ScratchDirectory::ScratchDirectory() {
  path_ = startDirectory() / "e2e-scratch" / currentTestName();
  fs::remove_all(path_);
  fs::create_directories(path_);
  fs::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  fs::current_path(startDirectory());
}

std::string toolPath() {
  return (startDirectory() / D88UNPACK_TOOL_FILE_NAME).string();
}

std::string packToolPath() {
  return (startDirectory() / D88PACK_TOOL_FILE_NAME).string();
}

namespace {

ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options) {
  fs::create_directories(captureDirectory());
  const fs::path outPath = captureDirectory() / (currentTestName() + ".out");
  const fs::path errPath = captureDirectory() / (currentTestName() + ".err");
  std::ostringstream command;
  command << options.prefix << toolCommand(program, args);
  if (options.standardOutputClosed) {
    command << " >&-";
  } else if (options.outputRedirection.empty()) {
    command << " >\"" << outPath.string() << '"';
  } else {
    command << ' ' << options.outputRedirection;
  }
  if (options.sharedLog) {
    command << " 2>&1";
  } else {
    command << " 2>\"" << errPath.string() << '"';
  }
  command << options.suffix;

  ToolRun run;
#ifdef _WIN32
  if (options.standardOutputClosed) {
    run.exitCode = runWithoutStandardOutput(toolCommand(program, args), errPath);
    run.err = slurp(errPath);
    return run;
  }
#endif
  if (onWindows()) {
    // cmd /c drops the first and the last quote of a line that starts with one. What it
    // returns is the exit code. The line goes in UTF-16, so that any file name reaches the tool.
    // -1 (cmd did not start) and 9009 (cmd could not start the tool) are codes that the tool
    // never returns: Wine's process creation fails now and then on a loaded machine, so the
    // start is tried again, and every failed start is shown.
    for (int attempt = 1;; ++attempt) {
      run.exitCode = systemInUtf16("\"" + command.str() + "\"");
      const bool started = run.exitCode != kCmdNotStarted && run.exitCode != kCmdCouldNotStart;
      if (started || attempt == kStartAttempts) {
        break;
      }
      std::cerr << "the tool did not start (attempt " << attempt << ", " << run.exitCode
                << "): " << slurp(errPath) << '\n';
    }
  } else {
    // A wait status: the exit code in bits 8 to 15 when the low 7 bits (the signal) are 0.
    const int status = std::system(command.str().c_str());
    run.exitCode = (status & 0x7F) == 0 ? (status >> 8) & 0xFF : -1;
  }
  run.out = options.outputRedirection.empty() && !options.standardOutputClosed ? slurp(outPath)
                                                                               : std::string();
  run.err = options.sharedLog ? std::string() : slurp(errPath);
  return run;
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const RunOptions& options) {
  return runProgram(toolPath(), args, options);
}

ToolRun runPackTool(const std::vector<std::string>& args, const RunOptions& options) {
  return runProgram(packToolPath(), args, options);
}

std::string consoleText(const std::string& text) {
  if (!onWindows()) {
    return text;
  }
  std::string converted;
  for (const char c : text) {
    if (c == '\n') {
      converted += '\r';
    }
    converted += c;
  }
  return converted;
}

std::vector<std::string> directoryEntries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
