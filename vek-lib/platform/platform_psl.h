// platform: registrable domains from the Public Suffix List, on libpsl.
#pragma once

// Writes the registrable domain of the lower-case ASCII host name `host` (IDN labels in their
// "xn--" form) with a terminator into `out` of `capacity` bytes: the public suffix and the one
// label before it ("www.example.co.uk" gives "example.co.uk"). 1, or 0 (out empty when
// capacity > 0) when the host is itself a public suffix or has no label before one, the result
// does not fit, or libpsl cannot be loaded; it is loaded at the first call, so runs that never
// ask never map it. The list is the newer of libpsl's built-in copy and the system's file.
int Platform_RegistrableDomain(const char* host, char* out, int capacity);
