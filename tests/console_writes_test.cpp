// The console's writes, as the system gets them: each line whole in one write, the listing's
// lines together up to the pipe's atomic size, each message alone. The streams are the C
// library's own over a recorder of each write (glibc's fopencookie).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool/reports/console.h"
#include "tool/reports/json_lines.h"

#if defined(__GLIBC__)

namespace {

// Every write the console made, to both streams in the order made: which stream, what.
struct Writes {
  std::vector<std::pair<int, std::string>> made;
  bool failing = false;

  std::string of(int stream) const {
    std::string all;
    for (const auto& write : made) {
      all += write.first == stream ? write.second : "";
    }
    return all;
  }
};

struct Recorder {
  Writes* writes;
  int stream;
};

ssize_t record(void* cookie, const char* bytes, size_t count) {
  auto* recorder = static_cast<Recorder*>(cookie);
  if (recorder->writes->failing) {
    errno = ENOSPC;
    return -1;
  }
  recorder->writes->made.emplace_back(recorder->stream, std::string(bytes, count));
  return static_cast<ssize_t>(count);
}

constexpr int kListing = 1;
constexpr int kMessages = 2;

class ConsoleWrites : public testing::Test {
 protected:
  ConsoleWrites() {
    const cookie_io_functions_t functions = {nullptr, record, nullptr, nullptr};
    listing_ = fopencookie(&listingRecorder_, "w", functions);
    messages_ = fopencookie(&messageRecorder_, "w", functions);
    // Unbuffered, as the console makes standard output and error.
    std::setvbuf(listing_, nullptr, _IONBF, 0);
    std::setvbuf(messages_, nullptr, _IONBF, 0);
    console.setStreams(listing_, messages_);
  }
  ~ConsoleWrites() override {
    std::fclose(listing_);
    std::fclose(messages_);
  }
  ConsoleWrites(const ConsoleWrites&) = delete;
  ConsoleWrites& operator=(const ConsoleWrites&) = delete;

  // Every listing write ends a line and holds at most the atomic size, or one line alone.
  void expectWholeListingWrites() {
    for (const auto& write : writes.made) {
      if (write.first != kListing) {
        continue;
      }
      ASSERT_FALSE(write.second.empty());
      EXPECT_EQ(write.second.back(), '\n') << write.second.size() << " bytes";
      const size_t lines = std::count(write.second.begin(), write.second.end(), '\n');
      EXPECT_TRUE(write.second.size() <= kAtomicWriteSize || lines == 1)
          << write.second.size() << " bytes in " << lines << " lines";
    }
  }

  Writes writes;
  Recorder listingRecorder_{&writes, kListing};
  Recorder messageRecorder_{&writes, kMessages};
  std::FILE* listing_ = nullptr;
  std::FILE* messages_ = nullptr;
  Console console;
};

TEST_F(ConsoleWrites, ListingLinesGoOutTogetherUpToTheAtomicSizeNeverCut) {
  std::string expected;
  for (int line = 0; line < 500; ++line) {
    // Lines of 20 to 140 bytes, said in two parts, as a member's line with its name is.
    const std::string name = "A" + std::to_string(line) + std::string(line % 121, '.');
    console.say(Line::kListing, "%s", name.c_str());
    console.say(Line::kListing, "  start:%08x\n", line);
    char rest[32];
    std::snprintf(rest, sizeof rest, "  start:%08x\n", line);
    expected += name + rest;
  }
  ASSERT_TRUE(console.finish());
  EXPECT_EQ(writes.of(kListing), expected);
  expectWholeListingWrites();
  // Batched: not a write a line.
  EXPECT_LT(writes.made.size(), expected.size() / (kAtomicWriteSize - 200) + 2);
}

TEST_F(ConsoleWrites, ALineLongerThanTheAtomicSizeLeavesAloneInOneWrite) {
  const std::string before = "before\n";
  const std::string longLine = std::string(3 * kAtomicWriteSize, 'x') + "\n";
  const std::string after = "after\n";
  console.say(Line::kListing, "%s", before.c_str());
  console.say(Line::kListing, "%s", longLine.c_str());
  console.say(Line::kListing, "%s", after.c_str());
  ASSERT_TRUE(console.finish());
  ASSERT_EQ(writes.made.size(), 3U);
  EXPECT_EQ(writes.made[0].second, before);
  EXPECT_EQ(writes.made[1].second, longLine);
  EXPECT_EQ(writes.made[2].second, after);
}

// Past all the room held, a line goes out in pieces, every byte of it, in order.
TEST_F(ConsoleWrites, ALineLongerThanAllTheRoomKeepsEveryByte) {
  std::string huge;
  for (size_t at = 0; huge.size() < 3 * kListingHeldSize; ++at) {
    huge += std::to_string(at) + ",";
  }
  console.say(Line::kListing, "short\n");
  console.say(Line::kListing, "%s", huge.c_str());
  console.say(Line::kListing, "%s\n", huge.c_str());
  console.say(Line::kListing, "last\n");
  ASSERT_TRUE(console.finish());
  EXPECT_TRUE(writes.of(kListing) == "short\n" + huge + huge + "\nlast\n");
  EXPECT_EQ(writes.made.front().second, "short\n");
  EXPECT_EQ(writes.made.back().second, "last\n");
}

TEST_F(ConsoleWrites, AMessageLeavesInOneWriteAfterTheListingBeforeIt) {
  const char* inputs[] = {"a.d88", "b.d88"};
  console.say(Line::kListing, "listed\n");
  console.setInputs(inputs, 2);
  console.startLine(Line::kAboutInput);
  console.addToLine("image %c: ", 'A');
  console.addToLine("%d sectors", 3);
  console.endLine();
  console.setInput("c.d88");
  console.say(Line::kAboutInput, "cannot read: %s", "Input/output error");
  console.say(Line::kListing, "more\n");
  ASSERT_TRUE(console.finish());
  ASSERT_EQ(writes.made.size(), 4U);
  EXPECT_EQ(writes.made[0], std::make_pair(kListing, std::string("listed\n")));
  EXPECT_EQ(
      writes.made[1],
      std::make_pair(kMessages, std::string("d88unpack: a.d88 + b.d88: image A: 3 sectors\n")));
  EXPECT_EQ(writes.made[2],
            std::make_pair(kMessages,
                           std::string("d88unpack: c.d88: cannot read: Input/output error\n")));
  EXPECT_EQ(writes.made[3], std::make_pair(kListing, std::string("more\n")));
}

// A record of --json longer than the writer's own buffer still leaves in one write.
TEST_F(ConsoleWrites, AJsonRecordLongerThanItsWritersBufferLeavesInOneWrite) {
  JsonLineWriter json(console);
  json.beginRecord("short");
  ASSERT_TRUE(json.endRecord());
  json.beginRecord("long");
  const std::string text(kJsonBufferSize + kJsonBufferSize / 2, 'y');
  json.stringField("text", text.c_str());
  ASSERT_TRUE(json.endRecord());
  json.beginRecord("short");
  ASSERT_TRUE(json.endRecord());
  ASSERT_TRUE(console.finish());
  ASSERT_EQ(writes.made.size(), 3U);
  EXPECT_EQ(writes.made[1].second,
            "{\"format\":1,\"record\":\"long\",\"text\":\"" + text + "\"}\n");
}

TEST_F(ConsoleWrites, AWriteRefusedFailsTheFinish) {
  writes.failing = true;
  console.say(Line::kListing, "lost\n");
  EXPECT_FALSE(console.finish());
  EXPECT_TRUE(console.outputFailed());
}

}  // namespace

#endif
