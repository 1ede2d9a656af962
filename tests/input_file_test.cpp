// A D88 file from a stream, as the reader sees it: how much of the stream its copy holds, and
// whether the stream went on past it.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "disk/d88_reader.h"
#include "fixtures/d88_writer.h"

namespace {

#ifndef _WIN32
Bytes joined(const Bytes& first, const Bytes& second) {
  Bytes all = first;
  all.insert(all.end(), second.begin(), second.end());
  return all;
}
#endif

TEST(StreamInput, CopyEndsWhereTheImagesAndTheTailLimitEnd) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX pipes";
#else
  std::signal(SIGPIPE, SIG_IGN);  // the writer meets a reader that stopped
  const Bytes image = buildD88({archiveImage(packArchive({patternBytes(2000, 4)}))});
  const auto tail = static_cast<size_t>(kStreamTailLimit);
  struct Case {
    const char* what;
    Bytes stream;
    int32_t images;
    int64_t size;
    bool cut;
  };
  const Case cases[] = {
      {"zeros", Bytes(100000, 0), 0, kImageHeaderSize, false},
      {"an image and a little more", joined(image, Bytes(10, 1)), 1,
       static_cast<int64_t>(image.size()) + 10, false},
      {"an image and exactly the limit", joined(image, Bytes(tail, 0)), 1,
       static_cast<int64_t>(image.size()) + kStreamTailLimit, false},
      {"an image and more than the limit", joined(image, Bytes(tail + 1, 0)), 1,
       static_cast<int64_t>(image.size()) + kStreamTailLimit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
      size_t written = 0;
      while (written < c.stream.size()) {
        const ssize_t put = write(ends[1], c.stream.data() + written, c.stream.size() - written);
        if (put <= 0) {
          break;
        }
        written += static_cast<size_t>(put);
      }
      close(ends[1]);
    });
    static D88Reader reader;
    const InputStatus opened = reader.openDuplicate(ends[0]);
    close(ends[0]);  // the writer now meets no reader
    writer.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(reader.imageCount(), c.images);
    EXPECT_EQ(reader.fileSize(), c.size);
    EXPECT_EQ(reader.fileCut(), c.cut);
    reader.close();
    EXPECT_FALSE(reader.fileCut());
  }
#endif
}

}  // namespace
