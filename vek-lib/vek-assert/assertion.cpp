// The assertion texts and the fatal stop they go to: the installed one, else standard error.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vek-assert/vek-assert.h"

namespace {

// As large as the message buffer of the debug output, which cuts a longer text the same way.
constexpr int kTextSize = 4096;

std::atomic<AssertStop> gStop{nullptr};  // null: the plain stop

// Builds one assertion text; what does not fit is dropped, the terminator always fits.
struct Text {
  char data[kTextSize];  // the text so far, terminated
  int used = 0;          // characters in `data`

  Text& add(const char* piece) {
    if (piece == nullptr) return *this;  // a missing name prints as nothing
    while (*piece != '\0' && used < kTextSize - 1) data[used++] = *piece++;
    data[used] = '\0';
    return *this;
  }

  Text& decimal(long long value) {
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    unsigned long long magnitude = value < 0 ? 0 - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    return add(p);
  }

  // "0x" and all 16 hex digits, upper case.
  Text& address(const void* pointer) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
    char digits[19] = {'0', 'x'};
    for (int i = 0; i < 16; ++i) digits[2 + i] = kHex[(value >> (60 - 4 * i)) & 0xF];
    digits[18] = '\0';
    return add(digits);
  }
};

[[noreturn]] void plainStop(const char* message) {
  int length = 0;
  while (message[length] != '\0') ++length;
  std::fwrite(message, 1, static_cast<std::size_t>(length), stderr);
  std::exit(1);
}

}  // namespace

int Assert_SetStop(AssertStop stop) {
  gStop.store(stop, std::memory_order_release);
  return 1;
}

void Assert_Fatal(const char* module, int line, const char* message) {
  if (message == nullptr) message = "";
  const AssertStop stop = gStop.load(std::memory_order_acquire);
  if (stop != nullptr) stop(module, line, message);
  plainStop(message);
}

void Assert_Pointer(const char* module, int line) {
  Text text;
  text.add("ASSERT: Invalid pointer `'\n\t@ ").add(module).add(", Line ").decimal(line).add("\n");
  Assert_Fatal(module, line, text.data);
}

void Assert_Type(const void* object, const char* actual, const char* expected, const char* module,
                 int line) {
  Text text;
  text.add("ASSERT:\tUnexpected type pointer `").address(object).add("'\n\t").add(actual);
  text.add(" !=\n\t").add(expected).add(" @ Line ").decimal(line).add("\n");
  Assert_Fatal(module, line, text.data);
}
