// check: one address checked (the module's inside, not its public header): an http or https
// address by HEAD and GET with retries, a file: address by reading it.
#pragma once

#include <string>
#include <string_view>

#include "check/check.h"

struct OptionsStruct;
struct WebGetPoolStruct;

// What one check found.
struct CheckOutcome {
  CheckReason reason;  // kNone: the address works
  int status;          // the final status (0: no answer)
  int retries;         // tries made after the first
  std::string text;    // a broken status's "404 Not Found", or a failure's own words
};

// Which statuses count as working: -accept's codes and ranges, else every one below 400.
struct CheckAccept {
  static constexpr int kRangesMaximum = 64;
  int count;  // 0: below 400
  int low[kRangesMaximum];
  int high[kRangesMaximum];
};

// Reads an -accept list ("200..299,403"): 1, or 0 when it is no such list.
int CheckAccept_Parse(CheckAccept* accept, const char* text);
// 1 when `status` counts as working.
int CheckAccept_Allows(const CheckAccept* accept, int status);

// Checks the http or https address `url` as `options` ask (HEAD, then GET when HEAD is refused,
// fails or times out; -retries more tries of a time-out, a reset, 429, 502, 503 and 504, the
// waits growing and honouring Retry-After) on connections of `pool`. Cannot fail.
CheckOutcome CheckProbe_Http(const OptionsStruct* options, const CheckAccept* accept,
                             WebGetPoolStruct* pool, const char* url);
// The reason a transfer that failed with WebGetError `error` and socket error `socketError`
// gives, in the checker's words (kTransfer when none fits); cannot fail.
CheckReason CheckProbe_Failure(int error, int socketError);
// Checks that the file a file: address names exists and can be read. Cannot fail.
CheckOutcome CheckProbe_File(const char* url);

// `text` with each "%XX" decoded (a '%' without two hex digits stays as it is); cannot fail.
std::string CheckProbe_PercentDecode(std::string_view text);
