/* The floor for the whole-process comparison: read a page (at most 500000 bytes, as the tool
   does) and count its "<" bytes with memchr. Nothing less can still look at every tag. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kLimit = 500000 };

static char text[kLimit];

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("Error: usage: floor PAGE\n", stderr);
    return 1;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror("Error: floor");
    return 1;
  }
  size_t used = 0;
  while (used < kLimit) {
    ssize_t got = read(fd, text + used, kLimit - used);
    if (got <= 0) break;
    used += (size_t)got;
  }
  close(fd);
  size_t count = 0;
  for (const char* p = text; (p = memchr(p, '<', (size_t)(text + used - p))) != NULL; ++p) ++count;
  printf("%zu\n", count);
  return 0;
}
