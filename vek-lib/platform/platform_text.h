// platform: conversion of text from another character encoding to UTF-8, on the C library's
// converters.
#pragma once

#include <cstddef>

// Converts `length` bytes of text in the encoding `charset` (a name the C library's converters
// know, such as "UTF-16LE") to UTF-8 in `out`, which holds `capacity` bytes; no terminator is
// written. A unit that cannot be converted, and a sequence cut by the end of the input, become
// U+FFFD and the conversion goes on; where `out` fills up, the rest is left out. 1 with the
// bytes written in *written, or 0 (nothing written, the error number kept) when the encoding is
// unknown.
int Platform_ConvertToUtf8(const char* charset, const void* in, std::size_t length, char* out,
                           std::size_t capacity, std::size_t* written);
