// A collection as people keep it: directories of D88 files walked in byte order of their
// paths, without following links to directories, and every name shown so that it forges no
// line and reaches the terminal as no command.
#include <cerrno>
#include <cstring>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

Bytes soundDisk(const std::string& name = "ARCHIVE") {
  ImageSpec image = archiveImage(packArchive({patternBytes(3000, 1), patternBytes(500, 2)}));
  image.name = name;
  return buildD88({image});
}

Bytes damagedDisk() {
  ImageSpec image = archiveImage(packArchive({patternBytes(3000, 1), patternBytes(500, 2)}));
  image.tracks[2].erase(image.tracks[2].begin() + 1);
  return buildD88({image});
}

const std::string kSound = ": sound (1 image, 2 members)\n";

using Collection = EndToEndTest;

// Every D88 file below a directory, by the family's extensions in any letter case, in byte
// order of the paths (a directory's entries after the file that shares its name's start and
// comes first by byte: "a.d88" before "a/x.d88"); a file named on the command line is read
// whatever its name.
TEST_F(Collection, DirectoriesAreWalkedInByteOrderOfThePaths) {
  for (const char* directory :
       {"coll", "coll/a", "coll/sub/deeper", "coll/dir.d88", "coll/empty"}) {
    fs::create_directories(directory);
  }
  for (const char* name :
       {"coll/a.d88", "coll/a/x.D88", "coll/B.d77", "coll/c.1DD", "coll/d.88d", "coll/e.d68",
        "coll/f.d98", "coll/.hidden.d88", "coll/sub/deeper/z.d88", "coll/dir.d88/inner.d88"}) {
    writeFile(name, soundDisk());
  }
  writeFile("coll/notes.txt", soundDisk());  // not a D88 file's name: left alone
  writeFile("coll/d88", soundDisk());
  writeFile("coll/x.d888", soundDisk());
  writeFile("disk.image", soundDisk());
  const std::vector<std::string> walked = {"coll/.hidden.d88",       "coll/B.d77", "coll/a.d88",
                                           "coll/a/x.D88",           "coll/c.1DD", "coll/d.88d",
                                           "coll/dir.d88/inner.d88", "coll/e.d68", "coll/f.d98",
                                           "coll/sub/deeper/z.d88"};
  std::string expected;
  for (const std::string& path : walked) {
    expected += path + kSound;
  }
  ToolRun run = runTool({"--check", "coll", "disk.image"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(expected + "disk.image" + kSound));

  // A directory named with a slash at its end gives the same paths, one slash each.
  run = runTool({"--check", "coll/"});
  EXPECT_EQ(run.out, consoleText(expected));

  // --list and --map walk the same.
  run = runTool({"--list", "coll/sub"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind(consoleText("\n[coll/sub/deeper/z.d88]\n"), 0), 0U) << run.out;
  run = runTool({"--map", "coll/a"});
  EXPECT_EQ(run.out, consoleText("\n[coll/a/x.D88]\nimage A \"ARCHIVE\": sound, 2 members\n"));

  // A directory that holds no D88 file says so, and is no failure.
  run = runTool({"--check", "coll/empty"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText("d88unpack: coll/empty: no D88 file below it\n"));
  EXPECT_FALSE(fs::exists("FILES"));

  // Unpacking takes no directory.
  run = runTool({"coll"});
  EXPECT_EQ(run.exitCode, 1);
}

// More entries than one pass takes, and directories among them: every file once, in order.
TEST_F(Collection, LargeDirectoriesAreWalkedWhole) {
  fs::create_directory("many");
  std::vector<std::string> expected;
  for (int i = 0; i < 2600; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/n%04d.d88", i);
    if (i % 700 == 350) {
      // A directory among the files, which comes after the file its name begins.
      char directory[32];
      std::snprintf(directory, sizeof directory, "many/n%04d", i);
      fs::create_directory(directory);
      const std::string inner = std::string(directory) + "/inner.d88";
      writeFile(inner, Bytes());
      expected.push_back(inner);
    }
    writeFile(name, Bytes());
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  std::string out;
  for (const std::string& path : expected) {
    out += path + ": not a D88 file (0 bytes, shorter than an image header)\n";
  }
  const ToolRun run = runTool({"--check", "many"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(out));
}

// Links to directories are not followed, so a link that leads back up (a loop) ends nothing
// and repeats nothing; a link to a D88 file is read.
TEST_F(Collection, LinksToDirectoriesAreNotFollowed) {
  fs::create_directories("coll/a");
  fs::create_directories("outside");
  writeFile("coll/a/one.d88", soundDisk());
  writeFile("outside/far.d88", soundDisk());
  std::string whyNot;
  if (!makeSymbolicLink("..", "coll/a/loop", whyNot) ||
      !makeSymbolicLink("one.d88", "coll/a/two.d88", whyNot)) {
    GTEST_SKIP() << "no symbolic links here: " << whyNot;
  }
  // Wine shows a POSIX link to a directory as the directory: only the loop, which leads to a
  // directory the walk is in already, is left there.
  const bool linksLookLikeTheirTargets = underWine();
  if (!linksLookLikeTheirTargets && !makeSymbolicLink("../../outside", "coll/a/out", whyNot)) {
    GTEST_SKIP() << "no symbolic links here: " << whyNot;
  }
  RunOptions options;
  options.timeLimitSeconds = 60;
  const ToolRun run = runTool({"--check", "coll"}, options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText("coll/a/one.d88" + kSound + "coll/a/two.d88" + kSound));
  // A link named on the command line is followed, as any named file is.
  if (!linksLookLikeTheirTargets) {
    EXPECT_EQ(runTool({"--check", "coll/a/out"}, options).out,
              consoleText("coll/a/out/far.d88" + kSound));
  }
}

// A FIFO, or a link to one, that has a D88 name is not opened (it would keep the run waiting
// for a writer), and a link that leads nowhere is opened and fails as a named file does: each
// is said, and the exit code is 1.
TEST_F(Collection, WhatIsNoRegularFileIsNotOpened) {
  fs::create_directory("coll");
  std::string whyNot;
  if (!makeFifo("coll/fifo.d88") || !makeSymbolicLink("fifo.d88", "coll/link-fifo.d88", whyNot) ||
      !makeSymbolicLink("gone.d88", "coll/nowhere.d88", whyNot)) {
    GTEST_SKIP() << "no FIFOs or symbolic links here " << whyNot;
  }
  writeFile("coll/sound.d88", soundDisk());
  RunOptions options;
  options.timeLimitSeconds = 60;
  const ToolRun run = runTool({"--check", "coll"}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "coll/sound.d88" + kSound);
  EXPECT_EQ(run.err,
            "d88unpack: coll/fifo.d88: not read: it is no regular file\n"
            "d88unpack: coll/link-fifo.d88: not read: it leads to no regular file\n" +
                kOpenFailure + "d88unpack: coll/nowhere.d88: cannot open: " +
                std::string(std::strerror(ENOENT)) + "\n");
}

// A directory that can't be read is said, the rest walked, and the exit code is 1.
TEST_F(Collection, UnreadableDirectoryIsSaid) {
  if (onWindows()) {
    GTEST_SKIP() << "POSIX permissions";
  }
  fs::create_directories("coll/locked");
  writeFile("coll/locked/hidden.d88", soundDisk());
  writeFile("coll/open.d88", damagedDisk());
  RunOptions options;
  if (runningAsRoot()) {
    options.prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    fs::permissions(".", fs::perms::all);
    fs::permissions("coll", fs::perms::all);
  }
  fs::permissions("coll/locked", fs::perms::none);
  const ToolRun run = runTool({"--check", "coll"}, options);
  fs::permissions("coll/locked", fs::perms::owner_all);
  // The directory not read (1), and the damaged file (2).
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, "d88unpack: coll/locked: cannot read the directory: " +
                         std::string(std::strerror(EACCES)) + "\n");
  EXPECT_EQ(run.out, "coll/open.d88: damaged: A00 (1,024 bytes)\n");
}

// File names with a newline, an escape sequence and DEL: each control character shown escaped,
// every other byte (a backslash, UTF-8) as it is, in every line of every mode.
TEST_F(Collection, FileNamesAreShownSafely) {
  if (onWindows()) {
    GTEST_SKIP() << "Windows file names hold no control characters";
  }
  const std::string newline = "new\nline.d88";
  const std::string escape = "red\x1b[31m.d88";
  const std::string other =
      "del\x7f back\\slash \xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf.d88";
  writeFile(newline, soundDisk());
  writeFile(escape, damagedDisk());
  writeFile(other, soundDisk());
  const std::string shownNewline = "new\\nline.d88";
  const std::string shownEscape = "red\\x1b[31m.d88";
  const std::string shownOther =
      "del\\x7f back\\slash \xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf.d88";

  ToolRun run = runTool({"--check", newline, escape, other});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, shownNewline + kSound + shownEscape + ": damaged: A00 (1,024 bytes)\n" +
                         shownOther + kSound);

  run = runTool({"--list", escape});
  EXPECT_EQ(run.out.rfind("\n[" + shownEscape + "]\n", 0), 0U) << run.out;
  EXPECT_EQ(run.err, damageLine("A00", 1024, shownEscape));

  run = runTool({"--map", newline});
  EXPECT_EQ(run.out, "\n[" + shownNewline + "]\nimage A \"ARCHIVE\": sound, 2 members\n");

  run = runTool({newline, "ignored\rword"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("\n[" + shownNewline + "] -> FILES\n", 0), 0U) << run.out;
  EXPECT_EQ(run.err,
            "d88unpack: ignored\\rword: ignored: one D88 file is unpacked at a time; --check, "
            "--list, --map and --merge take several\n");

  fs::create_directory("coll");
  writeFile("coll/tab\there.d88", Bytes(5));
  run = runTool({"--check", "coll", "missing\x1b.d88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "coll/tab\\there.d88: not a D88 file (5 bytes, shorter than an image header)\n");
  EXPECT_NE(run.err.find("d88unpack: missing\\x1b.d88: cannot open: "), std::string::npos);

  writeFile("tem\nplate.d88", Bytes(5));
  fs::create_directory("FILES");
  run = runPackTool({"tem\nplate.d88", "out\x1b.d88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "d88pack: tem\\nplate.d88: not a D88 file (5 bytes, shorter than an image header)\n"
            "d88pack: out\\x1b.d88: not written\n");
}

// A name found below a directory is shown as the command line's are: in the console's ANSI
// code page on Windows (Shift_JIS under 932, '?' for what a Western code page lacks).
TEST_F(Collection, JapaneseNamesBelowADirectoryAreShownAsTheConsoleShowsNames) {
  const std::string name =
      "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF"
      "1.d88";  // ディスク1.d88
  fs::create_directory("coll");
  writeFile(fs::u8path("coll/" + name), soundDisk());
  std::string shown = name;
  if (ansiCodePage() == 932) {
    shown =
        "\x83\x66\x83\x42\x83\x58\x83\x4E"
        "1.d88";
  } else if (ansiCodePage() != 0) {
    shown = "????1.d88";
  }
  const ToolRun run = runTool({"--check", "coll"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText("coll/" + shown + kSound));
}

// Disk names too: a name of control characters is shown escaped in the map, and the bytes of a
// Shift_JIS name as they are.
TEST_F(Collection, DiskNamesAreShownSafely) {
  const std::string shiftJis = "\x83\x66\x83\x42\x83\x58\x83\x4e\x5c";  // "ディスク\"
  ImageSpec forged = archiveImage(packArchive({patternBytes(100, 1)}));
  forged.name = std::string("A\nimage B: \x1b[2J", 16);
  ImageSpec japanese = archiveImage(packArchive({patternBytes(100, 2)}));
  japanese.name = shiftJis;
  ImageSpec deleted = archiveImage(packArchive({patternBytes(100, 3)}));
  deleted.name = std::string("\x7f\x01", 2);
  writeFile(kDiskName, buildD88({forged, japanese, deleted}));
  const ToolRun run = runTool({"--map", kDiskName});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText("\n[disk.d88]\n"
                                 "image A \"A\\nimage B: \\x1b[2J\": sound, 1 member\n"
                                 "image B \"" +
                                 shiftJis +
                                 "\": sound, 1 member\n"
                                 "image C \"\\x7f\\x01\": sound, 1 member\n"));
}

}  // namespace
