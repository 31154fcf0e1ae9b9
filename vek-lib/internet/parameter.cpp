// parameter.cpp: finding one "name=value" parameter in a ';'-separated header value.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "internet/internet.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {

constexpr const char* kModule = "internet";

std::string_view trimTrailingSpace(std::string_view text) {
  while (!text.empty() && Ascii_IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Where the value that starts at `at` ends: before a closing quote when it opens with one (the
// closing quote may lie in a later segment), else at the segment end. A double quote followed
// by a single quote opens both, and the single one decides.
std::size_t valueEnd(std::string_view text, std::size_t* at, std::size_t segmentEnd) {
  std::size_t end = std::string_view::npos;
  bool quoted = false;
  for (const char quote : {'"', '\''}) {
    if (*at < text.size() && text[*at] == quote) {
      ++*at;
      end = text.find(quote, *at);
      quoted = true;
    }
  }
  return quoted && end != std::string_view::npos ? end : segmentEnd;
}

}  // namespace

int Internet_GetParameterValue(const char* text, const char* name, char* output, int capacity) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(output);
  if (capacity <= 0) return 0;  // no room even for the empty text
  output[0] = '\0';
  const std::string_view all(text, static_cast<std::size_t>(String_Length(text)));
  const std::string_view wanted(name, static_cast<std::size_t>(String_Length(name)));
  std::size_t scan = 0;  // start of the current segment
  while (scan < all.size()) {
    while (scan < all.size() && Ascii_IsSpace(all[scan])) ++scan;
    const std::size_t segmentEnd = std::min(all.find(';', scan), all.size());
    // Searching for '=' only inside the segment keeps the scan linear on "a;a;a;...".
    const std::string_view segment = all.substr(scan, segmentEnd - scan);
    const std::size_t equals = segment.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view segmentName = trimTrailingSpace(segment.substr(0, equals));
      // A parameter name that is a prefix of the wanted name matches too.
      if (!segmentName.empty() && segmentName.size() <= wanted.size() &&
          wanted.substr(0, segmentName.size()) == segmentName) {
        std::size_t at = scan + equals + 1;  // start of the value
        while (at < all.size() && Ascii_IsSpace(all[at])) ++at;
        const std::size_t end = std::max(valueEnd(all, &at, segmentEnd), at);
        const std::size_t length = std::min(end - at, static_cast<std::size_t>(capacity - 1));
        std::copy_n(all.data() + at, length, output);
        output[length] = '\0';
        return 1;
      }
    }
    if (segmentEnd >= all.size()) break;
    scan = segmentEnd + 1;
  }
  return 0;
}
