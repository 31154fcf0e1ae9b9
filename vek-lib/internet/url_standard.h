// url_standard.h: the standard parser's pieces of one URL, for the URL object (internet only).
#pragma once

#include <string_view>

// Where a parse stopped: the host, the port, a piece longer than kUrlLengthMaximum, elsewhere.
enum class UrlFailure { kNone, kHost, kPort, kLength, kOther };

// Views into the calling thread's parser workspace, valid until its next parse.
struct UrlPieces {
  std::string_view scheme;    // lower case, without ':'
  std::string_view username;  // percent-encoded, as serialised
  std::string_view password;
  std::string_view host;      // serialised: name, dotted IPv4, "[IPv6]" or opaque host
  std::string_view path;      // serialised (an opaque path as written)
  std::string_view query;     // without its '?'
  std::string_view fragment;  // without its '#'
  std::string_view text;      // the serialisation without user information
  int port;                   // -1: none written, or the scheme's default
  bool hasHost;
  bool hasQuery;
  bool hasFragment;
  bool authorityCopied;  // the input named no authority: the base's was taken
  bool hostEscaped;      // the domain of a special scheme was written with a '%'
  UrlFailure failure;
};

// Parses `input` against `base` (a NUL-terminated absolute URL; null or empty for none). 1 with
// every piece; 0 with `failure` set and `scheme` and `host` as far as they were read; for an
// input longer than kUrlLengthMaximum kLength and nothing read, for a serialisation too long for
// the parser's room kLength with every piece but `text`, which is cut.
int UrlStandard_Split(std::string_view input, const char* base, UrlPieces* pieces);
