// D88 files inside archives, read in place: a zip or a tar (made here with Python's zipfile and
// tarfile) walked as a directory, each D88 file inside named ARCHIVE/INNER, what can't be read
// said with libarchive's words, names that climb or links never followed, a zip bomb stopped,
// and unpacking, merging and packing naming an inner file the same way.
#include <fstream>

#include "platform/archive_file.h"
#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

Bytes soundDisk() {
  return buildD88({archiveImage(packArchive({patternBytes(3000, 1), patternBytes(500, 2)}))});
}

// The sound disk cut 3,000 bytes into its image.
Bytes cutDisk() {
  Bytes disk = soundDisk();
  disk.resize(3000);
  return disk;
}

// The Python script beside the records' checker that makes the archives.
std::string makerPath() {
  const std::string checker = D88UNPACK_JSON_CHECKER;
  return checker.substr(0, checker.find_last_of('/') + 1) + "make_test_archive.py";
}

class Archives : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!archivesSupported()) {
      GTEST_SKIP() << "this build reads no archives (D88UNPACK_ARCHIVES off)";
    }
    std::string whyNot;
    const int found = runPosixCommand("command -v python3 >/dev/null", whyNot);
    if (found != 0) {
      GTEST_SKIP() << (found == -1 ? whyNot : "python3 is missing (apt-get install python3)");
    }
    writeFile("sound.bin", soundDisk());
    writeFile("cut.bin", cutDisk());
  }

  // Makes the archive out from a JSON list of entries (see make_test_archive.py).
  static void makeArchive(const std::string& out, const std::string& entries) {
    {
      std::ofstream list("entries.json", std::ios::binary);
      list << entries;
    }
    std::string whyNot;
    ASSERT_EQ(runPosixCommand("python3 '" + makerPath() + "' entries.json '" + out + "'", whyNot),
              0)
        << whyNot;
  }

  static std::string line(const std::string& path, const std::string& what) {
    return path + ": " + what + "\n";
  }
};

const std::string kSound = "sound (1 image, 2 members)";
const std::string kCut =
    "cut short: the file ends 3,000 bytes into this image's 5,888; damaged: A00-A01 (1,252 bytes)";

// A zip of D88 files deflated and stored, damaged, with other entries and names in UTF-8, in
// unmarked CP932 and in bytes that are neither: each D88 file in the archive's order.
TEST_F(Archives, ZipIsWalkedAsADirectory) {
  makeArchive("set.zip", R"([
    {"name": "disk 1.d88", "file": "sound.bin"},
    {"name": "readme.txt", "data_hex": "6869"},
    {"name": "sub/\u65e5\u672c.d88", "file": "cut.bin", "stored": true},
    {"name_hex": "93fa967b2e443838", "file": "sound.bin"},
    {"name_hex": "ff412e643838", "file": "sound.bin"},
    {"name": "notes/", "data_hex": ""}])");
  const Bytes cutImage = cutDisk();
  // 日本, shown as a directory's names are: in the ANSI code page on Windows.
  std::string nihon = "\xe6\x97\xa5\xe6\x9c\xac";
  if (ansiCodePage() == 932) {
    nihon = "\x93\xfa\x96\x7b";
  } else if (ansiCodePage() != 0) {
    nihon = "??";
  }
  ToolRun run = runTool({"--check", "set.zip"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(line("set.zip/disk 1.d88", kSound) +
                                 line("set.zip/sub/" + nihon + ".d88", kCut) +
                                 line("set.zip/" + nihon + ".D88", kSound) +
                                 line("set.zip/\xff"
                                      "A.d88",
                                      kSound)));

  RunOptions options;
  options.outputRedirection = "> records.jsonl";
  run = runTool({"--check", "--json", "set.zip"}, options);
  EXPECT_EQ(run.exitCode, 2);
  const std::string records = [] {
    const Bytes bytes = readFile("records.jsonl");
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_NE(records.find("{\"format\":1,\"record\":\"file\",\"file\":\"set.zip/\xef\xbf\xbd"),
            std::string::npos);
  EXPECT_NE(records.find(R"("file_hex":"7365742e7a69702fff412e643838","read":true)"),
            std::string::npos);
  const std::string archiveRecord =
      R"({"format":1,"record":"archive","file":"set.zip","archive_format":"zip",)"
      R"("compression":null,"entries":6,"d88_files":4,"archives":0,"other_entries":2,)"
      R"("unread":0,"complete":true})";
  EXPECT_EQ(records.substr(records.rfind("{\"format\":1,\"record\":\"archive\"")),
            consoleText(archiveRecord + "\n"));
}

// Names that climb or begin at the root, and links, are said and never followed; an archive
// inside an archive is read, one inside that is not.
TEST_F(Archives, UnsafeNamesLinksAndDepthAreSaid) {
  makeArchive("deepest.zip", R"([{"name": "x.d88", "file": "sound.bin"}])");
  makeArchive("inner.zip", R"([{"name": "in.d88", "file": "sound.bin"},
                               {"name": "deepest.zip", "file": "deepest.zip"}])");
  makeArchive("set.tar", R"([
    {"name": "../up.d88", "file": "sound.bin"},
    {"name": "/abs.d88", "file": "sound.bin"},
    {"name": "ok.d88", "file": "sound.bin"},
    {"name": "l.d88", "link": "ok.d88"},
    {"name": "box/inner.zip", "file": "inner.zip"}])");
  const ToolRun run = runTool({"--check", "set.tar"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, consoleText(line("set.tar/ok.d88", kSound) +
                                 line("set.tar/box/inner.zip/in.d88", kSound)));
  EXPECT_EQ(run.err,
            consoleText("d88unpack: set.tar/../up.d88: a path with '..': not read\n"
                        "d88unpack: set.tar//abs.d88: an absolute path: not read\n"
                        "d88unpack: set.tar/l.d88: a link: not followed\n"
                        "d88unpack: set.tar/box/inner.zip/deepest.zip: an archive inside an "
                        "archive inside an archive: not read\n"));
  EXPECT_FALSE(fs::exists("up.d88"));
  EXPECT_FALSE(fs::exists("FILES"));
}

// What libarchive can't read is said in its words, and the rest of the archive is read: a
// truncated zip, a zip bomb, and an encrypted entry.
TEST_F(Archives, UnreadableEntriesAreSaidAndTheRestRead) {
  makeArchive("whole.zip", R"([{"name": "a.d88", "file": "sound.bin"},
                               {"name": "b.d88", "file": "sound.bin"}])");
  Bytes whole = readFile("whole.zip");
  whole.resize(whole.size() / 2 + 200);
  writeFile("cut.zip", whole);
  // A header that claims a disk of 2 GiB, and 200 MiB of zeros: some 200 KiB deflated.
  Bytes header(0x2b0, 0);
  header[0x1c] = 0x00;
  header[0x1d] = 0x00;
  header[0x1e] = 0xf0;
  header[0x1f] = 0x7f;
  writeFile("bomb.bin", header);
  makeArchive("bomb.zip", R"([{"name": "bomb.d88", "file": "bomb.bin", "zeros": 209715200},
                              {"name": "after.d88", "file": "sound.bin"}])");
  struct Case {
    const char* archive;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"cut.zip", line("cut.zip/a.d88", kSound),
       "d88unpack: cut.zip/b.d88: cannot read: ZIP decompression failed (-5)\n"},
      {"bomb.zip", line("bomb.zip/after.d88", kSound),
       "d88unpack: bomb.zip/bomb.d88: cannot read: expands more than 1000 times past 100 MiB: a "
       "zip bomb, read no further\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const ToolRun run = runTool({"--check", c.archive});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, consoleText(c.out));
    EXPECT_EQ(run.err, consoleText(c.err));
  }
  std::string whyNot;
  if (runPosixCommand("command -v bsdtar >/dev/null", whyNot) != 0) {
    GTEST_SKIP() << "bsdtar is missing for the encrypted zip (apt-get install libarchive-tools)";
  }
  writeFile("plain.d88", soundDisk());
  writeFile("pass", Bytes{'s', 'e', 'c', 'r', 'e', 't', '\n'});
  ASSERT_EQ(runPosixCommand("bsdtar --format zip --options zip:encryption=zipcrypt "
                            "--passphrase secret -cf enc.zip plain.d88",
                            whyNot),
            0);
  const ToolRun run = runTool({"--check", "enc.zip"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText("d88unpack: enc.zip/plain.d88: cannot read: Passphrase "
                                 "required for this entry\n"));
}

// An inner file past the 16 MiB held in memory goes on into a temporary file and is read whole:
// its verdict is the plain file's.
TEST_F(Archives, InnerFilePastWhatMemoryHoldsIsReadWhole) {
  constexpr uint32_t kSize = 20 * 1024 * 1024;
  Bytes big = soundDisk();
  big.resize(kSize, 0);
  for (int at = 0; at < 4; ++at) {
    big[0x1c + at] = static_cast<uint8_t>(kSize >> (8 * at));
  }
  writeFile("big.d88", big);
  makeArchive("big.zip", R"([{"name": "big.d88", "file": "big.d88"}])");
  const ToolRun plain = runTool({"--check", "big.d88"});
  const ToolRun inner = runTool({"--check", "big.zip"});
  EXPECT_EQ(inner.exitCode, plain.exitCode);
  EXPECT_EQ(inner.err, "");
  EXPECT_EQ(inner.out, "big.zip/" + plain.out);
}

// Below a directory, archives and compressed D88 files are read where the walk meets them.
TEST_F(Archives, DirectoryWalkReadsArchivesAndCompressedFiles) {
  fs::create_directories("sets/old");
  makeArchive("sets/b.zip", R"([{"name": "x/one.d88", "file": "sound.bin"},
                                {"name": "none.txt", "data_hex": "00"}])");
  makeArchive("sets/old/empty.tar", R"([{"name": "none.txt", "data_hex": "00"}])");
  writeFile("sets/a.d88", soundDisk());
  std::string whyNot;
  ASSERT_EQ(runPosixCommand("gzip -c sound.bin > sets/c.D88.GZ", whyNot), 0) << whyNot;
  const ToolRun run = runTool({"--check", "sets"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText(line("sets/a.d88", kSound) + line("sets/b.zip/x/one.d88", kSound) +
                                 line("sets/c.D88.GZ/c.D88", kSound)));
  EXPECT_EQ(run.err, consoleText("d88unpack: sets/old/empty.tar: no D88 file inside it\n"));
}

// Unpacking takes the one D88 file inside; of several it names them and writes nothing; one
// is named as ARCHIVE/INNER, a real path at that name winning; --merge and d88pack's template
// name inner files the same way.
TEST_F(Archives, InnerFilesAreUnpackedMergedAndPackedByName) {
  makeArchive("one.zip", R"([{"name": "d/one.d88", "file": "sound.bin"},
                             {"name": "x.txt", "data_hex": "00"}])");
  makeArchive("two.zip", R"([{"name": "a.d88", "file": "sound.bin"},
                             {"name": "b b.d88", "file": "sound.bin"}])");
  const std::string members = listingLine("A00", 0x10, 3000) + listingLine("A01", 0xbc8, 500);
  ToolRun run = runTool({"one.zip"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, consoleText(banner("one.zip/d/one.d88") + members));
  EXPECT_EQ(directoryEntries("FILES"), (std::vector<std::string>{"A00", "A01"}));
  fs::remove_all("FILES");

  run = runTool({"two.zip"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, consoleText("d88unpack: two.zip: holds 2 D88 files: name one to unpack it, "
                                 "as in\n  two.zip/a.d88\n  two.zip/b b.d88\n"));
  EXPECT_FALSE(fs::exists("FILES"));

  run = runTool({"two.zip/b b.d88"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, consoleText(banner("two.zip/b b.d88") + members));
  fs::remove_all("FILES");

  fs::create_directories("real.zip");
  writeFile("real.zip/a.d88", cutDisk());
  run = runTool({"--check", "real.zip/a.d88"});
  EXPECT_EQ(run.out, consoleText(line("real.zip/a.d88", kCut)));

  run = runTool({"--merge", "two.zip/a.d88", "two.zip/b b.d88"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(directoryEntries("FILES"), (std::vector<std::string>{"A00", "A01"}));

  run = runPackTool({"one.zip/d/one.d88", "out.d88", "FILES"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readFile("out.d88"), soundDisk());
  EXPECT_EQ(readFile("one.zip").size(), fs::file_size("one.zip"));

  // The archive the template comes from is a file the run reads: never OUTPUT, -f or not.
  const Bytes archive = readFile("one.zip");
  fs::create_hard_link("one.zip", "same.zip");
  for (const char* output : {"one.zip", "./one.zip", "same.zip"}) {
    SCOPED_TRACE(output);
    run = runPackTool({"-f", "one.zip/d/one.d88", output, "FILES"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, consoleText(std::string("d88pack: ") + output +
                                   ": is the archive that holds one.zip/d/one.d88, the template "
                                   "this run reads\nd88pack: " +
                                   output + ": not written\n"));
    EXPECT_EQ(readFile("one.zip"), archive);
  }

  run = runTool({"--check", "two.zip/c.d88"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, consoleText(kOpenFailure + "d88unpack: two.zip/c.d88: cannot open: No such "
                                                "file or directory\n"));
}

}  // namespace
