/*
 * Drives one windowed file reader through seeks, skips, copying reads and in-place views, and
 * compares what comes back with the bytes written to disk. The first test keeps its own position
 * beside the window's, so it knows which stretch of the file each step must deliver. The second
 * pins down the end of the file, positions far beyond it and the state after closing.
 */
#include <gtest/gtest.h>

#include "disk/file_window.h"
#include "fixtures/d88_writer.h"
#include "support/tool_runner.h"

namespace {

constexpr int64_t kWindow = FileWindow::kWindowSize;

struct Step {
  const char* what;
  int64_t seekTo;  // -1: no seek, read on from where the last step ended
  int64_t skip;
  int32_t count;
  bool inPlace = false;  // view() rather than read()
};

// Every read must give exactly the file's bytes, wherever the window happens to stand.
TEST(FileWindow, ReadsTheFileBytesAcrossWindowEdges) {
  ScratchDirectory scratch;
  const Bytes file = patternBytes(static_cast<size_t>(3 * kWindow + 1000), 42);
  writeFile("file.bin", file);
  FileWindow window;
  ASSERT_TRUE(window.open("file.bin"));
  // One window serves all the steps, so their order matters: each starts from whatever the one
  // before left loaded. In "skipping over the edge", the skip lands on kWindow - 10 and the 16
  // bytes end 6 past the edge.
  const Step steps[] = {
      {"start", 0, 0, 100},
      {"straddling the first edge", kWindow - 10, 0, 30},
      {"back before the edge", kWindow - 5000, 0, 16},
      {"skipping over the edge", kWindow - 5000, 4990, 16},
      {"reading on", -1, 0, 2000},
      {"a read longer than the window", 10, 0, static_cast<int32_t>(kWindow + 100)},
      {"far ahead", 3 * kWindow - 3, 0, 8},
      {"back to the start", 0, 0, 16},
      {"up to the end", 3 * kWindow + 900, 0, 100},
      {"in place from the start", 0, 0, 16, true},
      {"in place across the edge", kWindow - 8, 0, 16, true},
      {"in place, reading on after a seek", kWindow - 4000, 0, 16, true},
      {"in place just past the window", -1, 3000, 16, true},
      {"in place far ahead", 3 * kWindow - 100, 0, 16, true},
  };
  Bytes dest(static_cast<size_t>(kWindow + 200));
  int64_t position = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.seekTo >= 0) {
      ASSERT_TRUE(window.seek(step.seekTo));
      position = step.seekTo;
    }
    ASSERT_TRUE(window.skip(step.skip));
    position += step.skip;
    if (step.inPlace) {
      const uint8_t* bytes = window.view(step.count).bytes;
      ASSERT_NE(bytes, nullptr);
      EXPECT_TRUE(std::equal(bytes, bytes + step.count, file.begin() + position));
    } else {
      ASSERT_EQ(window.read(dest.data(), step.count).delivered, step.count);
      EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + step.count, file.begin() + position));
    }
    position += step.count;
  }
}

TEST(FileWindow, ShortReadsAtTheEnd) {
  ScratchDirectory scratch;
  const Bytes file = patternBytes(1000, 5);
  writeFile("file.bin", file);
  FileWindow window;
  ASSERT_TRUE(window.open("file.bin"));
  uint8_t dest[64];
  ASSERT_TRUE(window.seek(990));
  // A view is all or nothing: only 10 of the 16 bytes exist, so it gives null, where read() below
  // delivers the 10.
  EXPECT_EQ(window.view(16).bytes, nullptr);
  ASSERT_TRUE(window.seek(990));
  EXPECT_EQ(window.read(dest, 64).delivered, 10);
  EXPECT_EQ(window.read(dest, 64).delivered, 0);
  ASSERT_TRUE(window.seek(0));
  ASSERT_TRUE(window.skip(5000));
  EXPECT_EQ(window.read(dest, 16).delivered, 0);
  ASSERT_TRUE(window.seek(INT64_MAX));
  EXPECT_EQ(window.read(dest, 16).delivered, 0);
  EXPECT_FALSE(window.seek(-1));
  // The position is still INT64_MAX, as the refused seek left it, so one byte more would overflow.
  EXPECT_FALSE(window.skip(1));
  EXPECT_FALSE(window.skip(-1));
  window.close();
  EXPECT_FALSE(window.isOpen());
  // Seeking still succeeds on a closed window; only the read shows that there are no bytes.
  ASSERT_TRUE(window.seek(0));
  EXPECT_EQ(window.read(dest, 16).delivered, 0);
}

}  // namespace
