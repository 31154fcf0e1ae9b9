// platform: text conversion to UTF-8 through iconv.
#include "platform/platform_text.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::size_t kReplacementLength = sizeof kReplacement - 1;

// Closes the converter on every way out.
class Converter {
 public:
  explicit Converter(const char* charset) : handle_(iconv_open("UTF-8", charset)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

// The bytes skipped past a unit that cannot be converted: a whole code unit of a UTF-16 text,
// else one byte, so that the next unit is read in step.
std::size_t unitWidth(const char* charset) {
  return strncasecmp(charset, "UTF-16", 6) == 0 ? 2 : 1;
}

}  // namespace

int Platform_ConvertToUtf8(const char* charset, const void* in, std::size_t length, char* out,
                           std::size_t capacity, std::size_t* written) {
  *written = 0;
  Converter converter(charset);
  if (!converter.ok()) return 0;
  const std::size_t unit = unitWidth(charset);
  char* from = const_cast<char*>(static_cast<const char*>(in));  // iconv's signature only
  std::size_t fromLeft = length;
  char* to = out;
  std::size_t toLeft = capacity;
  while (fromLeft > 0) {
    if (iconv(converter.get(), &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1)) {
      break;
    }
    if (errno == E2BIG) break;  // out is full
    // EILSEQ: a unit that cannot be converted; EINVAL: a sequence cut by the end of the input.
    if (toLeft < kReplacementLength) break;
    std::memcpy(to, kReplacement, kReplacementLength);
    to += kReplacementLength;
    toLeft -= kReplacementLength;
    const std::size_t skip = fromLeft < unit ? fromLeft : unit;
    from += skip;
    fromLeft -= skip;
  }
  *written = static_cast<std::size_t>(to - out);
  return 1;
}
