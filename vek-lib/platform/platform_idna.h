// platform: host names from Unicode to their ASCII form, on libidn2.
#pragma once

// Converts the UTF-8 host name `domain` to ASCII the way browsers do (UTS #46 mapping,
// non-transitional, no STD3 rules, no DNS length check): labels lower-cased, non-ASCII labels
// in Punycode with "xn--". Writes it with a terminator into `out` of `capacity` bytes. 1, or 0
// (out empty when capacity > 0) when the name is refused, the result does not fit, or libidn2
// cannot be loaded; it is loaded at the first call, so runs without such names never map it.
int Platform_DomainToAscii(const char* domain, char* out, int capacity);
