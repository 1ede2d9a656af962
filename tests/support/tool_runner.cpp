#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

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

// Starts line and waits for its end, in a job that is ended with all its processes after
// limitSeconds (0: no limit): ending cmd alone would leave the tool running. input, where
// inputWriter is given, is written into that pipe; both its ends are closed here. -1: not
// started.
int startAndWait(const std::wstring& line, STARTUPINFOW& startup, wchar_t* environment,
                 int limitSeconds, HANDLE inputWriter = nullptr, const std::string& input = "",
                 HANDLE inputReader = nullptr) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  std::wstring mutableLine = line;
  PROCESS_INFORMATION process = {};
  int exitCode = kCmdNotStarted;
  if (job != nullptr && CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE,
                                       CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment,
                                       nullptr, &startup, &process)) {
    if (inputReader != nullptr) {
      // The child's copy is the pipe's only reading end: a child that ends, ends the writes.
      CloseHandle(inputReader);
      inputReader = nullptr;
    }
    if (AssignProcessToJobObject(job, process.hProcess)) {
      ResumeThread(process.hThread);
      if (inputWriter != nullptr) {
        // A tool that stops reading ends the writes with a broken pipe.
        size_t written = 0;
        DWORD put = 0;
        while (written < input.size() &&
               WriteFile(inputWriter, input.data() + written,
                         static_cast<DWORD>(std::min<size_t>(input.size() - written, 65536)), &put,
                         nullptr)) {
          written += put;
        }
        CloseHandle(inputWriter);
        inputWriter = nullptr;
      }
      const DWORD limit = limitSeconds > 0 ? static_cast<DWORD>(limitSeconds) * 1000 : INFINITE;
      if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
        TerminateJobObject(job, kTimedOut);
        WaitForSingleObject(process.hProcess, INFINITE);
      }
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      exitCode = static_cast<int>(code);
    } else {
      TerminateProcess(process.hProcess, static_cast<UINT>(kCmdNotStarted));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (const HANDLE end : {inputWriter, inputReader}) {
    if (end != nullptr) {
      CloseHandle(end);
    }
  }
  if (job != nullptr) {
    CloseHandle(job);
  }
  return exitCode;
}

// What _wsystem does, cmd /c with the line, with a time limit.
int systemInUtf16WithTimeLimit(const std::string& utf8, int limitSeconds) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  return startAndWait(L"cmd.exe /c " + utf16(utf8), startup, nullptr, limitSeconds);
}

// This process's environment with the NAME=value entries of settings in place of its own.
std::vector<wchar_t> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::wstring> entries;
  const auto nameOf = [](const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    std::transform(name.begin(), name.end(), name.begin(), ::towupper);
    return name;
  };
  for (const std::string& setting : settings) {
    entries.push_back(utf16(setting));
  }
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring own(entry);
    bool replaced = false;
    for (size_t i = 0; i < settings.size(); ++i) {
      replaced = replaced || nameOf(entries[i]) == nameOf(own);
    }
    if (!replaced) {
      entries.push_back(own);
    }
  }
  FreeEnvironmentStringsW(block);
  std::vector<wchar_t> environment;
  for (const std::wstring& entry : entries) {
    environment.insert(environment.end(), entry.begin(), entry.end());
    environment.push_back(L'\0');
  }
  environment.push_back(L'\0');
  return environment;
}

// Starts the tool itself, not through cmd, for what cmd can't give it: no standard output
// handle at all, as a parent that closed its own output would; an anonymous pipe as standard
// input (Wine's cmd makes its pipes of temporary files, and its type reads text); an
// environment of its own. Standard error (and standard output) go to files.
int runDirectly(const std::string& commandLine, const RunOptions& options, const fs::path& outPath,
                const fs::path& errPath) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  const auto create = [&inheritable](const fs::path& path) {
    return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE err = create(errPath);
  const HANDLE out = options.standardOutputClosed ? INVALID_HANDLE_VALUE : create(outPath);
  HANDLE inputReader = nullptr;
  HANDLE inputWriter = nullptr;
  if (options.pipeInput) {
    CreatePipe(&inputReader, &inputWriter, &inheritable, 0);
    SetHandleInformation(inputWriter, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.pipeInput ? inputReader : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::vector<wchar_t> environment = environmentWith(options.environment);
  int exitCode = kCmdNotStarted;
  if (err != INVALID_HANDLE_VALUE &&
      (options.standardOutputClosed || out != INVALID_HANDLE_VALUE)) {
    exitCode = startAndWait(utf16(commandLine), startup, environment.data(),
                            options.timeLimitSeconds, inputWriter, options.input, inputReader);
    inputWriter = nullptr;
    inputReader = nullptr;
  }
  for (const HANDLE handle : {err, out, inputReader, inputWriter}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
  return exitCode;
}

#else

int systemInUtf16(const std::string& utf8) {
  return std::system(utf8.c_str());
}

int systemInUtf16WithTimeLimit(const std::string& utf8, int) {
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

bool underWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

#ifdef _WIN32

// Runs a POSIX shell command under Wine, in the current directory. Wine starts a POSIX program
// when asked to, without waiting for it: the shell leaves a mark when it is done.
bool runPosixShell(const std::string& command, std::string& whyNot) {
  // A name of its own: the tests run in parallel, each in a process of its own.
  const fs::path mark =
      "posix-shell-" + currentTestName() + "-" + std::to_string(GetCurrentProcessId()) + ".done";
  fs::remove(mark);
  std::wstring line = utf16("/bin/sh -c \"" + command + "; : >'" + mark.generic_string() + "'\"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    whyNot = "Wine could not start /bin/sh: error " + std::to_string(GetLastError());
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int wait = 0; wait < 1000 && !fs::exists(mark); ++wait) {
    Sleep(20);
  }
  if (!fs::exists(mark)) {
    whyNot = "/bin/sh did not finish within 20 seconds";
    return false;
  }
  fs::remove(mark);
  return true;
}

#endif

int runPosixCommand(const std::string& command, std::string& whyNot) {
#ifdef _WIN32
  if (!underWine()) {
    whyNot = "Windows has no POSIX shell";
    return -1;
  }
  // Wine does not wait for the shell: it leaves its exit code in a file of the test's own.
  const fs::path status =
      "posix-status-" + currentTestName() + "-" + std::to_string(GetCurrentProcessId()) + ".txt";
  fs::remove(status);
  if (!runPosixShell("{ " + command + "; }; echo $? >'" + status.generic_string() + "'", whyNot)) {
    return -1;
  }
  const std::string code = slurp(status);
  fs::remove(status);
  if (code.empty()) {
    whyNot = "the shell left no exit code";
    return -1;
  }
  return std::atoi(code.c_str());
#else
  // A wait status: the exit code in bits 8 to 15 when the low 7 bits (the signal) are 0.
  const int status = std::system(command.c_str());
  if (status == -1 || (status & 0x7F) != 0) {
    whyNot = status == -1 ? "/bin/sh could not be started" : "the command ended by a signal";
    return -1;
  }
  return (status >> 8) & 0xFF;
#endif
}

bool makeSymbolicLink(const std::string& target, const fs::path& link, std::string& whyNot) {
#ifdef _WIN32
  if (underWine()) {
    if (!runPosixShell("ln -s '" + target + "' '" + link.generic_string() + "'", whyNot)) {
      return false;
    }
    // A link to a missing file is not seen from Windows, so its making can't be checked so.
    return true;
  }
  std::string windowsTarget = target;
  std::replace(windowsTarget.begin(), windowsTarget.end(), '/', '\\');
  if (!CreateSymbolicLinkW(link.wstring().c_str(), utf16(windowsTarget).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    whyNot = "no symbolic link without developer mode: error " + std::to_string(GetLastError());
    return false;
  }
  return true;
#else
  std::error_code error;
  fs::create_symlink(target, link, error);
  whyNot = error.message();
  return !error;
#endif
}

#ifndef _WIN32
namespace {

// The tool says its Japanese line in the console's own encoding: the tests run it in the C
// locale, whatever theirs, unless a test sets another.
const bool kInCLocale = [] { return setenv("LC_ALL", "C", 1) == 0; }();

}  // namespace
#endif

ScratchDirectory::ScratchDirectory() {
  path_ = startDirectory() / "e2e-scratch" / currentTestName();
#ifdef _WIN32
  // Wine shows a POSIX link to a directory as a directory, which fs::remove_all would empty
  // through the link (and then loops on), and a dangling link not at all: under Wine the POSIX
  // shell, which never follows a link, removes what an earlier run left.
  std::string whyNot;
  if (underWine() && fs::exists(path_) &&
      !runPosixShell(
          "rm -rf '" + path_.lexically_relative(fs::current_path()).generic_string() + "'",
          whyNot)) {
    throw std::runtime_error("cannot empty " + path_.string() + ": " + whyNot);
  }
#endif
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

// Runs start, again (kStartAttempts in all) while the code it returns says that the tool did
// not start: -1 (no process) or 9009 (cmd could not start it), codes the tool never returns.
// Each failed start is shown.
int startTool(const std::function<int()>& start, const fs::path& errPath) {
  for (int attempt = 1;; ++attempt) {
    const int code = start();
    const bool started = code != kCmdNotStarted && code != kCmdCouldNotStart;
    if (started || attempt == kStartAttempts) {
      return code;
    }
    std::cerr << "the tool did not start (attempt " << attempt << ", " << code
              << "): " << slurp(errPath) << '\n';
  }
}

ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options) {
  fs::create_directories(captureDirectory());
  const fs::path outPath = captureDirectory() / (currentTestName() + ".out");
  const fs::path errPath = captureDirectory() / (currentTestName() + ".err");
  std::ostringstream command;
  if (options.pipeInput) {
    const fs::path inPath = captureDirectory() / (currentTestName() + ".in");
    std::ofstream(inPath, std::ios::binary) << options.input;
    command << "cat \"" << inPath.string() << "\" | ";
  }
  command << options.prefix;
  if (!options.environment.empty()) {
    command << "env ";
    for (const std::string& setting : options.environment) {
      command << '"' << setting << "\" ";
    }
  }
  if (options.timeLimitSeconds > 0 && !onWindows()) {
    command << "timeout " << options.timeLimitSeconds << ' ';
  }
  command << toolCommand(program, args);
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
  if (options.standardOutputClosed || options.pipeInput || !options.environment.empty()) {
    run.exitCode = startTool(
        [&] { return runDirectly(toolCommand(program, args), options, outPath, errPath); },
        errPath);
    run.out = options.standardOutputClosed ? std::string() : slurp(outPath);
    run.err = slurp(errPath);
    return run;
  }
#endif
  if (onWindows()) {
    // cmd /c drops the first and the last quote of a line that starts with one. What it
    // returns is the exit code. The line goes in UTF-16, so that any file name reaches the tool.
    // Wine's process creation fails now and then on a loaded machine: see startTool.
    const std::string line = "\"" + command.str() + "\"";
    run.exitCode = startTool(
        [&] {
          return options.timeLimitSeconds > 0
                     ? systemInUtf16WithTimeLimit(line, options.timeLimitSeconds)
                     : systemInUtf16(line);
        },
        errPath);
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
