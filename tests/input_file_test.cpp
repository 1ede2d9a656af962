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

#ifndef _WIN32
// Writes stream into a pipe from a thread of its own; join() once the reading end is closed.
class PipeWriter {
 public:
  explicit PipeWriter(const Bytes& stream) {
    std::signal(SIGPIPE, SIG_IGN);  // the writer meets a reader that stopped
    ends_[0] = ends_[1] = -1;
    if (pipe(ends_) != 0) {
      return;
    }
    thread_ = std::thread([this, &stream] {
      size_t written = 0;
      while (written < stream.size()) {
        const ssize_t put = write(ends_[1], stream.data() + written, stream.size() - written);
        if (put <= 0) {
          break;
        }
        written += static_cast<size_t>(put);
      }
      close(ends_[1]);
    });
  }
  int readingEnd() const { return ends_[0]; }
  void join() {
    close(ends_[0]);
    thread_.join();
  }

 private:
  int ends_[2];
  std::thread thread_;
};
#endif

// The copy holds exactly the bytes the scan of them reads, however small the pieces it is made
// in: headers that straddle pieces are taken whole.
TEST(StreamInput, CopyIsTheSameInPiecesOfAnySize) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX pipes";
#else
  Bytes stream;
  for (uint32_t image = 0; image < 3; ++image) {
    const Bytes one = buildD88({archiveImage(packArchive({patternBytes(1500 + image, image)}))});
    stream.insert(stream.end(), one.begin(), one.end());
  }
  const size_t images = stream.size();
  stream.resize(images + static_cast<size_t>(kStreamTailLimit) + 10, 0xE5);
  for (const int32_t piece : {97, 700, 4096, 65536}) {
    SCOPED_TRACE(piece);
    PipeWriter writer(stream);
    ASSERT_GE(writer.readingEnd(), 0);
    const OpenedFile copy = openAnonymousTemporary();
    ASSERT_GE(copy.descriptor, 0);
    std::vector<uint8_t> scratch(static_cast<size_t>(piece));
    const StreamCopy copied =
        copyD88Stream(writer.readingEnd(), copy.descriptor, scratch.data(), piece);
    writer.join();
    EXPECT_EQ(copied.readError, 0);
    EXPECT_EQ(copied.writeError, 0);
    EXPECT_TRUE(copied.cut);
    const size_t expected = images + static_cast<size_t>(kStreamTailLimit);
    EXPECT_EQ(copied.size, static_cast<int64_t>(expected));
    Bytes held(expected + 1);
    const ReadResult back =
        readAt(copy.descriptor, 0, held.data(), static_cast<int32_t>(held.size()));
    EXPECT_EQ(back.delivered, static_cast<int32_t>(expected));
    held.resize(expected);
    EXPECT_TRUE(held == Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(expected)));
    closeDescriptor(copy.descriptor);
  }
#endif
}

}  // namespace
