// base64: RFC 4648 Base64 encoding (standard alphabet, "=" padding, no line breaks).
#pragma once

// Encodes `count` bytes of `source` into `dest` as zero-terminated text. Returns 1 when written,
// 0 when `capacity` is below count * 4 / 3 + 4 (or `count` is negative); `dest` is then the
// empty text when it has room for a terminator. dest and source are required.
int Base64_Encode(const void* source, int count, char* dest, int capacity);
// Base64_Encode over the string length of the zero-terminated `source`.
int Base64_EncodeString(const char* source, char* dest, int capacity);
// The alphabet character of a 6-bit value; any value outside 0..62 gives "/". Cannot fail.
char Base64_EncodeChar(int value);
