// A deliberately plain second implementation of the page tokenising rules, used to check the
// library's one-pass tokeniser on real pages. It follows the rules step by step over a copy of
// the text with indices and repeats every search in full, which is slow but easy to read.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct ReferenceMember {
  std::string name;
  std::string attributes;
  std::string buffer;
  bool isLink;
};

namespace reference_detail {

// The text from `at` to the next NUL (the copy carries enough zero bytes behind the page).
inline std::string cString(const std::string& text, size_t at) {
  return std::string(text.c_str() + at);
}

inline bool noNulBetween(const std::string& text, size_t from, size_t to) {
  return std::find(text.begin() + from, text.begin() + to, '\0') == text.begin() + to;
}

inline bool equalsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}

}  // namespace reference_detail

// Tokenises the first `limit` bytes of `page` and returns every member in page order.
inline std::vector<ReferenceMember> ReferenceTokenise(const std::string& page,
                                                      size_t limit = 500000) {
  using namespace reference_detail;
  std::string text = page.substr(0, limit);
  text.append(8, '\0');  // the zero fill and guard behind the page
  std::vector<size_t> names, attrs, buffers;
  size_t cursor = 0;
  for (;;) {
    if (text[cursor] == '\0') break;
    if (text[cursor] != '<') {
      ++cursor;
      continue;
    }
    text[cursor] = '\0';
    const size_t name = cursor + 1;
    // The earliest of three separate searches; a hit behind a NUL byte does not count.
    size_t separator = std::string::npos;
    for (char wanted : {'\n', ' ', '>'}) separator = std::min(separator, text.find(wanted, name));
    if (separator != std::string::npos && noNulBetween(text, name, separator) == false) {
      separator = std::string::npos;
    }
    if (separator == std::string::npos) {
      cursor = name;
      continue;
    }
    size_t tagEnd = std::string::npos;
    size_t attributes = separator + 1;
    size_t skip = 1;
    if (text[separator] == '>') {
      tagEnd = separator;
      attributes = separator;
    }
    text[separator] = '\0';
    if (cString(text, name).rfind("!-", 0) == 0) {
      const size_t at = text.find("-->", attributes + 1);
      if (at != std::string::npos && noNulBetween(text, attributes + 1, at)) {
        tagEnd = at;
        skip = 3;
      }
    }
    if (tagEnd == std::string::npos) {
      char quote = 0;
      size_t p = attributes;
      for (;; ++p) {
        const char c = text[p];
        if (c == '\0') break;
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      tagEnd = p;
    }
    text[tagEnd] = '\0';
    names.push_back(name);
    attrs.push_back(attributes);
    buffers.push_back(tagEnd + skip);
    cursor = tagEnd + skip;
  }
  std::vector<ReferenceMember> members;
  for (size_t i = 0; i < names.size(); ++i) {
    ReferenceMember m{cString(text, names[i]), cString(text, attrs[i]), cString(text, buffers[i]),
                      false};
    m.isLink = equalsNoCase(m.name, "a") || equalsNoCase(m.name, "frame") ||
               equalsNoCase(m.name, "iframe");
    members.push_back(std::move(m));
  }
  return members;
}
