/* The floor for many pages in one run: read a list of files (one path a line, blank and "#"
   lines skipped, CR LF accepted), read each file (at most 500000 bytes, as the tool does) and
   count its "<" bytes with memchr. One process, one page at a time, no other work. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kLimit = 500000 };

static char text[kLimit];

/* Adds the "<" count of one page to *count; returns 1, or 0 when the file cannot be opened. */
static int countPage(const char* path, size_t* count) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  size_t used = 0;
  while (used < kLimit) {
    ssize_t got = read(fd, text + used, kLimit - used);
    if (got <= 0) break;
    used += (size_t)got;
  }
  close(fd);
  for (const char* p = text; (p = memchr(p, '<', (size_t)(text + used - p))) != NULL; ++p) ++*count;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("Error: usage: list-floor LIST\n", stderr);
    return 1;
  }
  FILE* list = fopen(argv[1], "r");
  if (list == NULL) {
    perror("Error: list-floor");
    return 1;
  }
  char line[4096];
  size_t pages = 0, failed = 0, count = 0;
  while (fgets(line, sizeof line, list) != NULL) {
    size_t n = strcspn(line, "\r\n");
    line[n] = '\0';
    if (n == 0 || line[0] == '#') continue;
    ++pages;
    if (!countPage(line, &count)) {
      fprintf(stderr, "%s\tError: cannot open\n", line);
      ++failed;
    }
  }
  fclose(list);
  printf("%zu pages, %zu \"<\"\n", pages, count);
  return failed == 0 ? 0 : 1;
}
