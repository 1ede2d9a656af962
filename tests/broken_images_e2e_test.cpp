#include <sstream>

#include "support/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

// The fuzzing corpus holds damaged disks of every kind the writer makes: missing tracks, short
// sectors, odd header fields, sizes of 0 and below, a file cut short. On each the tool must end
// normally and write exactly the members it lists, each of the size it lists.
using DamagedDisks = EndToEndTest;

TEST_F(DamagedDisks, GiveExactlyTheListedMembersAndNothingElse) {
  const fs::path corpus = D88UNPACK_FUZZ_CORPUS_DIR;
  int tried = 0;
  size_t members = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++tried;
    fs::remove_all("FILES");
    const ToolRun run = unpack(readFile(entry.path()));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const std::string banner = consoleText(EndToEndTest::banner());
    ASSERT_EQ(run.out.substr(0, banner.size()), banner);

    std::istringstream listing(run.out.substr(banner.size()));
    std::vector<std::string> names;
    std::string name;
    std::string start;
    std::string size;
    while (listing >> name >> start >> size) {
      ASSERT_EQ(start.rfind("start:", 0), 0U) << start;
      ASSERT_EQ(size.rfind("size:", 0), 0U) << size;
      EXPECT_EQ(fs::file_size(fs::path("FILES") / name), std::stoul(size.substr(5), nullptr, 16))
          << name;
      names.push_back(name);
    }
    members += names.size();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(directoryEntries("FILES"), names);
  }
  EXPECT_GT(tried, 0);
  EXPECT_GT(members, 0U);
}

}  // namespace
