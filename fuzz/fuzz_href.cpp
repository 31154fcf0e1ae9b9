// Fuzz target: a reference resolved against a base URL as browsers do. The href fits its exact
// buffer and no byte less, is printable ASCII, and reads back as itself without a base.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "internet/internet.h"

namespace {

constexpr int kWide = 3 * kUrlLengthMaximum + 16;  // more than any href can take

// The input is the reference, a NUL byte and the base.
void split(const std::uint8_t* data, std::size_t size, std::string* reference, std::string* base) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* zero = static_cast<const char*>(std::memchr(text, 0, size));
  if (zero == nullptr) {
    reference->assign(text, size);
    return;
  }
  reference->assign(text, zero);
  base->assign(zero + 1, text + size);
  base->resize(std::strlen(base->c_str()));
}

int resolve(const std::string& input, const char* base, char* out, int capacity) {
  return UrlStandard_Resolve(input.data(), static_cast<int>(input.size()), base, out, capacity);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBlockCheck blocks;
  std::string reference, base;
  split(data, size, &reference, &base);

  auto wide = FuzzExactBuffer<char>(kWide);
  const int parsed = resolve(reference, base.c_str(), wide.get(), kWide);
  FUZZ_CHECK(FuzzTerminatedWithin(wide.get(), kWide));
  if (parsed != 1) {
    FUZZ_CHECK(wide[0] == 0);
    return 0;
  }
  const std::string href = wide.get();
  FUZZ_CHECK(!href.empty());
  for (char c : href) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
  FUZZ_CHECK(href.front() != ' ' && href.back() != ' ');

  const int length = static_cast<int>(href.size());
  auto exact = FuzzExactBuffer<char>(length + 1);
  FUZZ_CHECK(resolve(reference, base.c_str(), exact.get(), length + 1) == 1);
  FUZZ_CHECK(href == exact.get());
  auto tight = FuzzExactBuffer<char>(length);
  FUZZ_CHECK(resolve(reference, base.c_str(), tight.get(), length) == 0);
  FUZZ_CHECK(tight[0] == 0);

  auto again = FuzzExactBuffer<char>(kWide);
  FUZZ_CHECK(resolve(href, nullptr, again.get(), kWide) == 1);
  if (href != again.get()) {
    std::fprintf(stderr, "not idempotent: [%s] -> [%s]\n", href.c_str(), again.get());
    FUZZ_CHECK(href == again.get());
  }
  return 0;
}
