// Writes the demo D88 file: one image whose archive holds a few small text members.
#include <cstdio>
#include <string>

#include "support/d88_writer.h"

namespace {

// Copies by the string's length, so no terminating zero enters the member.
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s OUTPUT.d88\n", argc > 0 ? argv[0] : "make_demo_image");
    return 1;
  }
  const std::vector<Bytes> members = {
      text("D88UNPACK DEMO DISK\r\n"
           "This archive holds four members. Each one is written to its own file.\r\n"),
      text("10 PRINT \"HELLO, WORLD\"\r\n20 GOTO 10\r\n"),
      text("Member files are named by a letter for the image and two digits for the member.\r\n"),
      text("THE END\r\n"),
  };
  // The four texts and their 24-byte table fit in one sector, so only track 2 is written, its
  // other four sectors all zeros.
  ImageSpec image = archiveImage(packArchive(members));
  // Must follow archiveImage, which sets a name of its own.
  image.name = "DEMO DISK";
  writeFile(argv[1], buildD88({image}));
  return 0;
}
