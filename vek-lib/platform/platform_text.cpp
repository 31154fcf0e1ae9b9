// platform: text conversion to UTF-8 through iconv.
#include "platform/platform_text.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::size_t kReplacementLength = sizeof kReplacement - 1;
const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

// Closes a one-time converter on every way out.
class ConverterGuard {
 public:
  explicit ConverterGuard(PlatformConverterStruct* converter) : converter_(converter) {}
  ConverterGuard(const ConverterGuard&) = delete;
  ConverterGuard& operator=(const ConverterGuard&) = delete;
  ~ConverterGuard() { Platform_CloseConverter(converter_); }

 private:
  PlatformConverterStruct* converter_;
};

// The bytes skipped past a unit that cannot be converted: a whole code unit of a UTF-16 text,
// else one byte, so that the next unit is read in step.
std::size_t unitWidth(const char* charset) {
  return strncasecmp(charset, "UTF-16", 6) == 0 ? 2 : 1;
}

}  // namespace

int Platform_OpenConverter(PlatformConverterStruct* converter, const char* charset) {
  converter->handle = nullptr;
  const iconv_t handle = iconv_open("UTF-8", charset);
  if (handle == kClosed) return 0;
  converter->handle = handle;
  converter->unit = unitWidth(charset);
  return 1;
}

int Platform_CloseConverter(PlatformConverterStruct* converter) {
  if (converter->handle != nullptr) iconv_close(static_cast<iconv_t>(converter->handle));
  converter->handle = nullptr;
  return 1;
}

int Platform_ConvertWith(PlatformConverterStruct* converter, const void* in, std::size_t length,
                         char* out, std::size_t capacity, std::size_t* written) {
  *written = 0;
  if (converter->handle == nullptr) return 0;
  const auto handle = static_cast<iconv_t>(converter->handle);
  iconv(handle, nullptr, nullptr, nullptr, nullptr);             // back to the initial shift state
  char* from = const_cast<char*>(static_cast<const char*>(in));  // iconv's signature only
  std::size_t fromLeft = length;
  char* to = out;
  std::size_t toLeft = capacity;
  while (fromLeft > 0) {
    if (iconv(handle, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) break;  // out is full
    // EILSEQ: a unit that cannot be converted; EINVAL: a sequence cut by the end of the input.
    if (toLeft < kReplacementLength) break;
    std::memcpy(to, kReplacement, kReplacementLength);
    to += kReplacementLength;
    toLeft -= kReplacementLength;
    const std::size_t skip = fromLeft < converter->unit ? fromLeft : converter->unit;
    from += skip;
    fromLeft -= skip;
  }
  // A stateful encoding may still owe bytes for its last state change.
  if (fromLeft == 0) iconv(handle, nullptr, nullptr, &to, &toLeft);
  *written = static_cast<std::size_t>(to - out);
  return 1;
}

int Platform_ConvertToUtf8(const char* charset, const void* in, std::size_t length, char* out,
                           std::size_t capacity, std::size_t* written) {
  *written = 0;
  PlatformConverterStruct converter{};
  if (!Platform_OpenConverter(&converter, charset)) return 0;
  ConverterGuard guard(&converter);
  return Platform_ConvertWith(&converter, in, length, out, capacity, written);
}
