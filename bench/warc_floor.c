/* The floor for reading a web archive: decompress a gzip WARC file member by member (zlib),
   find each record's header and length, and count the "<" bytes in the body of every response
   record (after its HTTP header) with memchr. One process, one thread, no other work. */
#define _GNU_SOURCE /* memmem */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

enum { kInput = 1 << 20, kLargest = 64 << 20 };

typedef struct {
  size_t records, responses, count;
} Totals;

/* The value of header field `name` in the header text [p, end), or NULL. */
static const char* field(const char* p, const char* end, const char* name) {
  size_t n = strlen(name);
  while (p < end) {
    const char* eol = memchr(p, '\n', (size_t)(end - p));
    if (eol == NULL) eol = end;
    if ((size_t)(eol - p) > n && strncasecmp(p, name, n) == 0 && p[n] == ':') return p + n + 1;
    p = eol + 1;
  }
  return NULL;
}

/* Counts the whole records at the start of [text, text + used); returns the bytes they took,
   or (size_t)-1 when a record's header is broken. */
static size_t records(const char* text, size_t used, Totals* totals) {
  size_t done = 0;
  for (;;) {
    const char* start = text + done;
    size_t left = used - done;
    const char* head_end = memmem(start, left, "\r\n\r\n", 4);
    if (head_end == NULL) return done;
    const char* length = field(start, head_end, "Content-Length");
    if (length == NULL || strncmp(start, "WARC/", 5) != 0) return (size_t)-1;
    size_t block = strtoull(length, NULL, 10);
    const char* body = head_end + 4;
    if ((size_t)(body - start) + block > left) return done;
    const char* type = field(start, head_end, "WARC-Type");
    ++totals->records;
    if (type != NULL && strncmp(type + strspn(type, " "), "response", 8) == 0) {
      ++totals->responses;
      const char* page = memmem(body, block, "\r\n\r\n", 4);
      const char* stop = body + block;
      if (page != NULL)
        for (const char* p = page + 4; (p = memchr(p, '<', (size_t)(stop - p))) != NULL; ++p)
          ++totals->count;
    }
    done = (size_t)(body - text) + block;
    /* The two line ends that close a record. */
    while (done < used && (text[done] == '\r' || text[done] == '\n')) ++done;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("Error: usage: warc-floor ARCHIVE.warc.gz\n", stderr);
    return 1;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror("Error: warc-floor");
    return 1;
  }
  static unsigned char input[kInput];
  size_t capacity = 1 << 20, used = 0;
  char* out = malloc(capacity);
  z_stream z;
  memset(&z, 0, sizeof z);
  if (out == NULL || inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    fputs("Error: warc-floor: no memory\n", stderr);
    return 1;
  }
  Totals totals = {0, 0, 0};
  int ok = 1, more = 1;
  while (ok) {
    if (z.avail_in == 0 && more) {
      ssize_t got = read(fd, input, sizeof input);
      if (got <= 0) more = 0;
      z.next_in = input;
      z.avail_in = got > 0 ? (unsigned)got : 0;
    }
    if (z.avail_in == 0 && !more) break;
    if (used == capacity) {
      /* A record larger than the buffer: grow it, within reason. */
      if (capacity >= kLargest || (out = realloc(out, capacity * 2)) == NULL) {
        ok = 0;
        break;
      }
      capacity *= 2;
    }
    z.next_out = (unsigned char*)out + used;
    z.avail_out = (unsigned)(capacity - used);
    int status = inflate(&z, Z_NO_FLUSH);
    used = capacity - z.avail_out;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      ok = 0;
      break;
    }
    if (status == Z_STREAM_END) {
      /* One member ends: its records are whole, as an archive writes them. */
      size_t taken = records(out, used, &totals);
      if (taken == (size_t)-1) {
        ok = 0;
        break;
      }
      memmove(out, out + taken, used - taken);
      used -= taken;
      inflateReset(&z);
    }
  }
  inflateEnd(&z);
  close(fd);
  free(out);
  if (!ok || used != 0) {
    fputs("Error: warc-floor: broken archive\n", stderr);
    return 1;
  }
  printf("%zu records, %zu responses, %zu \"<\"\n", totals.records, totals.responses,
         totals.count);
  return 0;
}
