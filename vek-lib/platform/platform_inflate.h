// platform: streaming decompression of gzip and deflate bodies, and gzip members, on zlib.
#pragma once

struct PlatformInflateStruct;

enum PlatformInflateFormat : int {
  kPlatformInflateGzip = 1,     // RFC 1952
  kPlatformInflateDeflate = 2,  // RFC 1950 (zlib), or a raw RFC 1951 stream as some servers send
};

// Creates a decompressor for `format` in *inflater; 1, or 0 with *inflater null when the format
// is unknown. Memory is the library's own (a window of 32 KB); a refusal ends in the fatal stop.
int Platform_InflateCreate(PlatformInflateStruct** inflater, int format);
// Frees the decompressor and nulls the pointer; null is allowed. 1, cannot fail.
int Platform_InflateDelete(PlatformInflateStruct** inflater);
// Makes the decompressor ready for a new stream of its format, as if just created: what it had
// decoded and a failure are forgotten (a gzip one keeps its window). 1, cannot fail.
int Platform_InflateReset(PlatformInflateStruct* inflater);
// Decompresses from `in` (`count` bytes) into `out` (`capacity` bytes) until the input is used
// up, `out` is full or the stream ends: *consumed input bytes, *produced output bytes, *finished 1
// once the stream's end has been decoded (later input is never read). 0 on corrupt data, for
// good: every later call fails too; the counts then tell what was decoded before it.
int Platform_InflateRun(PlatformInflateStruct* inflater, const char* in, int count, int* consumed,
                        char* out, int capacity, int* produced, int* finished);

// The most bytes Platform_GzipCompress writes for `count` bytes of input; cannot fail.
int Platform_GzipBound(int count);
// Compresses the `count` bytes at `in` as one gzip member (RFC 1952) into `out` of `capacity`
// bytes (Platform_GzipBound(count) always suffices): 1 with *produced bytes, or 0 with *produced
// 0 when they do not fit.
int Platform_GzipCompress(const char* in, int count, char* out, int capacity, int* produced);
