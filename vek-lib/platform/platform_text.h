// platform: conversion of text from another character encoding to UTF-8, on the C library's
// converters.
#pragma once

#include <cstddef>
#include <type_traits>

// A converter to UTF-8 that stays open for many texts, so that a run converting one value at a
// time opens the C library's converter once. Zero-filled it is closed.
struct PlatformConverterStruct {
  void* handle;      // the C library's converter; null while closed
  std::size_t unit;  // bytes skipped past a unit that cannot be converted
};
static_assert(std::is_standard_layout_v<PlatformConverterStruct> &&
              std::is_trivial_v<PlatformConverterStruct>);

// Converts `length` bytes of text in the encoding `charset` (a name the C library's converters
// know, such as "UTF-16LE") to UTF-8 in `out`, which holds `capacity` bytes; no terminator is
// written. A unit that cannot be converted, and a sequence cut by the end of the input, become
// U+FFFD and the conversion goes on; where `out` fills up, the rest is left out. 1 with the
// bytes written in *written, or 0 (nothing written, the error number kept) when the encoding is
// unknown.
int Platform_ConvertToUtf8(const char* charset, const void* in, std::size_t length, char* out,
                           std::size_t capacity, std::size_t* written);
// Opens `converter` (closed) for text in `charset`. 1, or 0 (it stays closed, the error number
// kept) when the encoding is unknown.
int Platform_OpenConverter(PlatformConverterStruct* converter, const char* charset);
// Closes `converter`; closing a closed one does nothing. Cannot fail: 1.
int Platform_CloseConverter(PlatformConverterStruct* converter);
// Converts as Platform_ConvertToUtf8 does, with an open converter; each text starts from the
// encoding's initial state. 1 with *written, or 0 (nothing written) when `converter` is closed.
int Platform_ConvertWith(PlatformConverterStruct* converter, const void* in, std::size_t length,
                         char* out, std::size_t capacity, std::size_t* written);
