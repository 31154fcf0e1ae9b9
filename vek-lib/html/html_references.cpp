// html: decoding of character references (named, decimal and hexadecimal) as HTML reads them.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "html/html.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {

constexpr const char* kModule = "html";

constexpr std::size_t kLongestName = 32;

// Texts held in the entry itself rather than pointed at: a table of pointers is relocated, and
// so copied page by page, at every start of a position-independent executable.
struct Reference {
  char nameBytes[kLongestName + 1];  // as written after "&", with its ";" where it has one
  char textBytes[7];                 // UTF-8: at most two characters, six bytes
  constexpr std::string_view name() const { return nameBytes; }
  constexpr std::string_view text() const { return textBytes; }
};

constexpr Reference kReferences[] = {
#include "html/html_entities_table.inc"
};

constexpr bool sortedByName() {
  for (std::size_t i = 1; i < std::size(kReferences); ++i) {
    if (!(kReferences[i - 1].name() < kReferences[i].name())) return false;
  }
  return true;
}
static_assert(sortedByName(), "the lookup is a binary search");

// Code points 0x80 to 0x9F named by a numeric reference mean the windows-1252 characters at
// those bytes; 0 where that byte has none (the code point then stands).
constexpr std::uint16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

const Reference* findReference(std::string_view name) {
  const Reference* end = std::end(kReferences);
  const Reference* found = std::lower_bound(
      std::begin(kReferences), end, name,
      [](const Reference& r, std::string_view wanted) { return r.name() < wanted; });
  return found != end && found->name() == name ? found : nullptr;
}

// Writes pieces into the caller's buffer, keeping room for the terminator; once a piece does not
// fit, nothing more is written (a cut never splits a character).
class Output {
 public:
  Output(char* out, int capacity) : out_(out), room_(capacity - 1) {}
  void put(std::string_view piece) {
    if (full_ || static_cast<int>(piece.size()) > room_ - used_) {
      full_ = true;
      return;
    }
    std::copy(piece.begin(), piece.end(), out_ + used_);
    used_ += static_cast<int>(piece.size());
  }
  void putCode(char32_t code) {
    char bytes[4];
    put(std::string_view(bytes, static_cast<std::size_t>(String_EncodeCodePoint(code, bytes))));
  }
  int finish() {
    out_[used_] = 0;
    return used_;
  }

 private:
  char* out_;
  int room_;  // bytes before the terminator
  int used_ = 0;
  bool full_ = false;
};

// The code point a numeric reference names, with HTML's replacements.
char32_t numericCode(std::uint32_t value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
  if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) {
    return kWindows1252[value - 0x80];
  }
  return value;
}

// Decodes the reference at text[at] == '&' when there is one: writes it and returns the bytes
// it took, or 0 when the "&" stands as written.
std::size_t decodeOne(std::string_view text, std::size_t at, bool inAttribute, Output& out) {
  std::size_t p = at + 1;
  if (p < text.size() && text[p] == '#') {
    ++p;
    const bool hex = p < text.size() && Ascii_ToLower(text[p]) == 'x';
    if (hex) ++p;
    const std::size_t digits = p;
    std::uint32_t value = 0;
    for (; p < text.size() && (hex ? Ascii_IsHexDigit(text[p]) : Ascii_IsDigit(text[p])); ++p) {
      const auto digit = static_cast<std::uint32_t>(Ascii_HexValue(text[p]));
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);  // no wrap
    }
    if (p == digits) return 0;  // "&#" or "&#x" without digits
    if (p < text.size() && text[p] == ';') ++p;
    out.putCode(numericCode(value));
    return p - at;
  }
  // The longest name of the table that the text starts with.
  std::size_t end = p;
  while (end < text.size() && end - p < kLongestName && Ascii_IsAlphanumeric(text[end])) ++end;
  if (end == p) return 0;
  if (end < text.size() && text[end] == ';') {
    if (const Reference* r = findReference(text.substr(p, end + 1 - p))) {
      out.put(r->text());
      return end + 1 - at;
    }
  }
  // Without ";" only the old names count, and inside an attribute value only where no "=" or
  // letter or digit follows, so that query strings such as "?a=1&copy=2" stay as written.
  for (std::size_t length = end - p; length > 0; --length) {
    const Reference* r = findReference(text.substr(p, length));
    if (r == nullptr) continue;
    const std::size_t after = p + length;
    if (inAttribute && after < text.size() &&
        (text[after] == '=' || Ascii_IsAlphanumeric(text[after]))) {
      return 0;
    }
    out.put(r->text());
    return after - at;
  }
  return 0;
}

}  // namespace

int Html_DecodeReferences(const char* text, int length, int inAttribute, char* out, int capacity) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(out);
  if (capacity <= 0) return 0;
  const std::string_view input(text, length > 0 ? static_cast<std::size_t>(length) : 0);
  Output output(out, capacity);
  std::size_t from = 0;  // start of the text not yet written
  for (std::size_t at = input.find('&'); at != std::string_view::npos;
       at = input.find('&', at + 1)) {
    output.put(input.substr(from, at - from));
    from = at;
    const std::size_t taken = decodeOne(input, at, inAttribute != 0, output);
    if (taken > 0) {
      from = at + taken;
      at = from - 1;
    }
  }
  output.put(input.substr(from));
  return output.finish();
}
