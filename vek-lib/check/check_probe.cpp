// check: one address checked: http and https by HEAD, then GET, with retries; file: by a read.
#include "check/check_probe.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "file/file.h"
#include "options/options.h"
#include "page/page.h"
#include "platform/platform_core.h"
#include "socket/socket.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {

constexpr const char* kModule = "check";

// The bounds of one status in an -accept list: the number reader in CheckAccept_Parse refuses 99,
// and it gives up on "1000" as soon as its value passes 999.
constexpr int kGetBodyCap = 16384;  // bytes of a GET's body read before the check ends it
constexpr int kFirstWaitMs = 500;   // the wait before the first retry; doubled each time
constexpr int kStatusMinimum = 100;
constexpr int kStatusMaximum = 999;

// One request's answer, or why there was none.
struct Attempt {
  CheckReason reason;  // kNone: a status came (judged by the caller)
  // Zero unless the transfer ran far enough to get an answer.
  int status;
  int retryAfterMs;  // -1: the answer had no Retry-After
  // The status summary when an answer came, else the transfer's own error text.
  std::string text;
};

// Milliseconds a Retry-After value asks for: whole seconds or an HTTP date; -1 when it is
// neither. Capped at kCheckMaximumWaitSeconds.
int retryAfterMs(const char* value) {
  // Both forms return at most this cap, whether the value asks for seconds or names a date.
  constexpr int kCapMs = kCheckMaximumWaitSeconds * 1000;
  while (*value == ' ' || *value == '\t') ++value;
  // Whole seconds, read until the first non-digit. For "30" this gives 30000; for "90" the value
  // passes the cap at its second digit and 60000 comes back. Because of that early return, a long
  // run of digits cannot overflow.
  if (Ascii_IsDigit(*value)) {
    long long seconds = 0;
    for (const char* c = value; Ascii_IsDigit(*c); ++c) {
      seconds = seconds * 10 + (*c - '0');
      if (seconds > kCheckMaximumWaitSeconds) return kCapMs;
    }
    return static_cast<int>(seconds * 1000);
  }
  std::int64_t when = 0;
  // Anything that is neither digits nor a date WebGet_ParseHttpDate accepts gives -1, and the
  // caller then uses its own growing wait.
  if (WebGet_ParseHttpDate(value, &when) != 1) return -1;
  const double left = static_cast<double>(when) - Time_NowSeconds();
  // A date already past asks for no wait: 0, and wait() then returns at once.
  if (left <= 0) return 0;
  return left >= kCheckMaximumWaitSeconds ? kCapMs : static_cast<int>(left * 1000);
}

// Each call makes and deletes its own transfer, so only `pool` carries connections from one
// request to the next. The answer's status is not judged here.
Attempt request(const OptionsStruct* options, WebGetPoolStruct* pool, const char* url, int method) {
  Attempt attempt{CheckReason::kNone, 0, -1, {}};
  WebGetStruct* transfer = nullptr;
  WebGet_Create(&transfer);
  PageUrl_Configure(transfer, options, url, 0);
  WebGet_SetMethod(transfer, method);
  // Only the status matters: a body is cut short, which also keeps its connection from the pool.
  WebGet_SetBufferCap(transfer, kGetBodyCap);
  WebGet_SetPool(transfer, pool);
  if (PageUrl_Run(transfer) == 1) {
    WebGet_GetStatusCode(transfer, &attempt.status);
    char summary[kWebGetStatusSummarySize];
    WebGet_GetStatusSummary(transfer, summary, kWebGetStatusSummarySize);
    attempt.text = summary;
    HeaderStruct* entry = nullptr;
    if (WebGet_FindHeader(transfer, "Retry-After", &entry) == 1) {
      attempt.retryAfterMs = retryAfterMs(entry->value);
    }
  } else {
    // The WebGet error and the socket error of the failed attempt pick the reason; the error text
    // goes with it.
    attempt.reason = CheckProbe_Failure(transfer->attempt.error, transfer->attempt.socketError);
    const char* text = nullptr;
    WebGet_GetErrorText(transfer, &text);
    attempt.text = text;
  }
  WebGet_Delete(&transfer);
  return attempt;
}

// Only time-outs, resets and the statuses 429, 502, 503 and 504 earn another try. Every other
// failure or status is final.
bool retryable(const Attempt& a) {
  if (a.reason == CheckReason::kTimedOut || a.reason == CheckReason::kReset) return true;
  return a.reason == CheckReason::kNone &&
         (a.status == 429 || a.status == 502 || a.status == 503 || a.status == 504);
}

// A failure GET could not escape either: the connection never stood, or the redirects ran out.
bool getCannotHelp(CheckReason reason) {
  return reason == CheckReason::kRefused || reason == CheckReason::kLookup ||
         reason == CheckReason::kTls || reason == CheckReason::kRedirects;
}

// Zero or negative waits return at once.
void wait(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

// Entries are a status or LOW..HIGH, comma-separated, with no blanks. For example, "200..299,403"
// gives the ranges 200-299 and 403-403. An empty text, a trailing comma, a reversed range or more
// than kRangesMaximum entries gives 0, and count may then hold the entries read before.
int CheckAccept_Parse(CheckAccept* accept, const char* text) {
  VEK_CHECK_POINTER(accept);
  VEK_CHECK_POINTER(text);
  accept->count = 0;
  const char* c = text;
  // Reads digits from c and advances it. It gives false when no digit stands there, when the value
  // passes 999, or when the value ends below 100.
  const auto number = [&c](int* value) {
    if (!Ascii_IsDigit(*c)) return false;
    *value = 0;
    while (Ascii_IsDigit(*c)) {
      *value = *value * 10 + (*c++ - '0');
      if (*value > kStatusMaximum) return false;
    }
    return *value >= kStatusMinimum;
  };
  for (;;) {
    int low = 0;
    int high = 0;
    if (accept->count == CheckAccept::kRangesMaximum || !number(&low)) return 0;
    high = low;
    if (c[0] == '.' && c[1] == '.') {
      c += 2;
      if (!number(&high) || high < low) return 0;
    }
    accept->low[accept->count] = low;
    accept->high[accept->count] = high;
    ++accept->count;
    if (*c == '\0') return 1;
    if (*c++ != ',') return 0;
  }
}

int CheckAccept_Allows(const CheckAccept* accept, int status) {
  VEK_CHECK_POINTER(accept);
  // With no list, any status from 1 up to the first error status works. Status 0, meaning no
  // answer, never does.
  if (accept->count == 0) return status > 0 && status < kWebGetFirstErrorStatus ? 1 : 0;
  for (int i = 0; i < accept->count; ++i) {
    if (status >= accept->low[i] && status <= accept->high[i]) return 1;
  }
  return 0;
}

// The WebGet error decides first. A lookup failure stays kLookup whatever the socket says, and
// only the other errors look at the socket error. Refused needs both a connect error and a refused
// socket.
CheckReason CheckProbe_Failure(int error, int socketError) {
  switch (error) {
    case kWebGetErrorLookup:
      return CheckReason::kLookup;
    case kWebGetErrorRedirect:
      return CheckReason::kRedirects;
    case kWebGetErrorSecure:
      return CheckReason::kTls;
    case kWebGetErrorReset:
      return CheckReason::kReset;
    default:
      break;
  }
  if (socketError == kSocketErrorTimedOut) return CheckReason::kTimedOut;
  if (error == kWebGetErrorConnect && socketError == kSocketErrorConnectionRefused) {
    return CheckReason::kRefused;
  }
  if (socketError == kSocketErrorConnectionReset || socketError == kSocketErrorNetworkReset ||
      socketError == kSocketErrorConnectionAborted) {
    return CheckReason::kReset;
  }
  return CheckReason::kTransfer;
}

CheckOutcome CheckProbe_Http(const OptionsStruct* options, const CheckAccept* accept,
                             WebGetPoolStruct* pool, const char* url) {
  CheckOutcome outcome{CheckReason::kNone, 0, 0, {}};
  int method = kWebGetHead;
  Attempt last{};
  // Each pass is one try. A HEAD that is refused, or that fails in a way GET might escape, is
  // followed at once by a GET in the same pass. Once switched, the later passes use GET from the
  // start.
  for (int tries = 0;; ++tries) {
    last = request(options, pool, url, method);
    // Servers that refuse HEAD, or fail on it, are asked with GET, and so are their retries.
    const bool refused =
        last.reason == CheckReason::kNone && (last.status == 405 || last.status == 501);
    const bool failed = last.reason != CheckReason::kNone && !getCannotHelp(last.reason);
    if (method == kWebGetHead && (refused || failed)) {
      method = kWebGetGet;
      last = request(options, pool, url, method);
    }
    // Stops at the first answer not worth retrying, or after options->retries extra tries.
    if (!retryable(last) || tries >= options->retries) break;
    // 500 ms doubled per try, with the shift held at 7: tries 0 to 6 wait 500, 1000 and so on up
    // to 32000 ms. Try 7 and later would wait 64000 ms, which the cap below cuts to 60000. A
    // Retry-After of "2" gives 2000 ms on any try.
    const int growing = kFirstWaitMs << (tries < 7 ? tries : 7);
    int pause = last.retryAfterMs >= 0 ? last.retryAfterMs : growing;
    if (pause > kCheckMaximumWaitSeconds * 1000) pause = kCheckMaximumWaitSeconds * 1000;
    wait(pause);
    ++outcome.retries;
  }
  // The final status is kept even for a working address. The text is kept only when the address is
  // broken.
  outcome.status = last.status;
  if (last.reason != CheckReason::kNone) {
    outcome.reason = last.reason;
    outcome.text = last.text;
  } else if (CheckAccept_Allows(accept, last.status) != 1) {
    outcome.reason = CheckReason::kStatus;
    outcome.text = last.text;
  }
  return outcome;
}

CheckOutcome CheckProbe_File(const char* url) {
  CheckOutcome outcome{CheckReason::kNone, 0, 0, {}};
  // file://host/path: the path begins at the first '/' after the authority.
  std::string path = url;
  std::size_t at = path.find("://");
  at = at == std::string::npos ? path.find(':') + 1 : path.find('/', at + 3);
  path = at == std::string::npos ? std::string() : path.substr(at);
  // The query and fragment are cut off before decoding, so an encoded "%23" stays part of the file
  // name.
  const std::size_t end = path.find_first_of("?#");
  if (end != std::string::npos) path.resize(end);
  path = CheckProbe_PercentDecode(path);
  char16_t wide[kFilePathSize + 1];
  int error = 0;
  bool readable = false;
  // An empty path, one longer than kFilePathSize, or one holding a NUL that decoding made (from
  // "%00") is never opened. It counts as unreadable, with no text.
  if (!path.empty() && path.size() <= static_cast<std::size_t>(kFilePathSize) &&
      path.find('\0') == std::string::npos) {
    String_Utf8ToWide(wide, path.c_str(), kFilePathSize + 1);
    FileStruct* file = nullptr;
    File_Create(&file);
    if (File_Open(file, wide, kFileOpenReadBinary) == 1) {
      char byte = 0;
      int count = 0;
      // A directory opens, but does not read.
      readable = File_Read(file, &byte, 1, &count) == 1;
      if (!readable) error = Platform_GetLastError();
    } else {
      error = Platform_GetLastError();
    }
    File_Delete(&file);
  }
  if (readable) return outcome;
  outcome.reason = CheckReason::kFile;
  char text[128];
  // The text stays empty when there is no platform error to describe.
  if (error != 0 && Platform_GetErrorText(error, text, sizeof text) == 1) outcome.text = text;
  return outcome;
}

// For example, "a%20b" gives "a b". A "%4" near the end, or "%zz", is copied unchanged.
std::string CheckProbe_PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && Ascii_IsHexDigit(text[i + 1]) &&
        Ascii_IsHexDigit(text[i + 2])) {
      out += static_cast<char>(Ascii_HexValue(text[i + 1]) * 16 + Ascii_HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
