// The floor the tool is measured against: a bare loop that only creates, writes and closes the
// member files of a sizes list ("NAME SIZE" a line), in the current directory, with plain
// system calls and nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s SIZES-LIST\n", argc > 0 ? argv[0] : "write_members");
    return 1;
  }
  std::FILE* list = std::fopen(argv[1], "r");
  if (list == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  struct Member {
    char name[16];
    size_t size;
  };
  std::vector<Member> members;
  Member member = {};
  while (std::fscanf(list, "%15s %zu", member.name, &member.size) == 2) {
    members.push_back(member);
  }
  std::fclose(list);
  static unsigned char bytes[1 << 20];
  for (size_t i = 0; i < sizeof bytes; ++i) {
    bytes[i] = static_cast<unsigned char>(i * 7);
  }
  for (const Member& m : members) {
    const int file = open(m.name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (file < 0 || m.size > sizeof bytes ||
        write(file, bytes, m.size) != static_cast<ssize_t>(m.size) || close(file) != 0) {
      std::perror(m.name);
      return 1;
    }
  }
  return 0;
}
