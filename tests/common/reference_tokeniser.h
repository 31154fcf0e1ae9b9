// A deliberately plain second implementation of the page tokenising rules and of the attribute
// lookup, used to check the library's one-pass tokeniser and its queries on real and fuzzed
// pages. It works on a copy of the text with indices and takes substrings, which is slow but
// easy to hold against the rules.
//
// Readings of details the rules leave open, so the library can be held to the same ones:
// - A tag name ends at the first blank, tab, LF, FF, CR or ">"; when that byte is white space,
//   the attributes begin right after that one byte (further white space is theirs), so
//   "<a\r\nhref=x>" has the attributes "\nhref=x". A "/" does not end a name: "<br/>" is "br/".
// - An end tag is tokenised like any tag: "</script >" is the member "/script" with empty
//   attributes, "</script\tx>" has the attributes "x", "</script/>" is the member "/script/".
// - A comment with no "-->" is still a member: its attributes run to the end of the text and its
//   buffer is empty.
// - A tag cut by the end of the text is not text either: the member before it ends its buffer at
//   the cut tag's "<". A name cut by the end of the text ("...<abc") counts as a cut tag.
// - "</script" right at the end of the text, with no byte after the name, does not close the
//   raw text.
// - In the attribute grammar a name's first byte belongs to it even when it is "=" ("<a =x>" has
//   the attribute "=x", as HTML reads it); "/" is an ordinary name byte; a ">" outside a quoted
//   value ends the attribute text for the lookup as it ends the tag; a quoted value that never
//   closes (only possible in a comment's text) runs to the end of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ReferenceMember {
  std::string name;
  std::string attributes;
  std::string buffer;
  bool isLink;
};

namespace reference_detail {

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

inline bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A "<" starts a tag only before a letter, "/", "!" or "?".
inline bool startsTag(const std::string& text, size_t at) {
  if (text[at] != '<' || at + 1 >= text.size()) return false;
  const char next = text[at + 1];
  return isLetter(next) || next == '/' || next == '!' || next == '?';
}

inline size_t nextTagStart(const std::string& text, size_t from) {
  size_t at = from;
  while (at < text.size() && !startsTag(text, at)) ++at;
  return at;
}

inline bool isRawTextName(std::string_view name) {
  for (const char* raw :
       {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"}) {
    if (equalsNoCase(name, raw)) return true;
  }
  return false;
}

// The first "</" + name + (white space, "/" or ">") at or after `from`, or the text's size.
inline size_t rawTextEnd(const std::string& text, size_t from, std::string_view name) {
  for (size_t at = from; at + 2 + name.size() < text.size(); ++at) {
    if (text[at] != '<' || text[at + 1] != '/') continue;
    if (!equalsNoCase(std::string_view(text).substr(at + 2, name.size()), name)) continue;
    const char after = text[at + 2 + name.size()];
    if (isSpace(after) || after == '/' || after == '>') return at;
  }
  return text.size();
}

struct Attribute {
  size_t nameBegin, nameEnd;    // [begin, end) of the name
  size_t valueBegin, valueEnd;  // [begin, end) of the value as written; empty when it has none
};

// Reads attributes from `from` as HTML reads them: names, each with an optional "=" and a quoted
// or unquoted value, apart by white space. Returns the index of the ">" that ends them outside a
// quoted value, or the text's size when the text ends first.
inline size_t readAttributes(const std::string& text, size_t from,
                             std::vector<Attribute>* attributes) {
  const size_t end = text.size();
  size_t p = from;
  for (;;) {
    while (p < end && isSpace(text[p])) ++p;
    if (p == end || text[p] == '>') return p;
    Attribute a{p, p, p, p};
    ++p;  // the first byte is the name's even when it is "="
    while (p < end && !isSpace(text[p]) && text[p] != '=' && text[p] != '>') ++p;
    a.nameEnd = p;
    while (p < end && isSpace(text[p])) ++p;
    if (p == end || text[p] != '=') {  // no value: what follows starts the next name
      a.valueBegin = a.valueEnd = a.nameEnd;
      attributes->push_back(a);
      continue;
    }
    ++p;
    while (p < end && isSpace(text[p])) ++p;
    if (p < end && (text[p] == '"' || text[p] == '\'')) {
      const char quote = text[p];
      a.valueBegin = ++p;
      while (p < end && text[p] != quote) ++p;
      a.valueEnd = p;
      attributes->push_back(a);
      if (p == end) return end;
      ++p;  // the next name may follow the closing quote at once
      continue;
    }
    a.valueBegin = p;
    while (p < end && !isSpace(text[p]) && text[p] != '>') ++p;
    a.valueEnd = p;
    attributes->push_back(a);
  }
}

}  // namespace reference_detail

// Tokenises the first `limit` bytes of `page` and returns every member in page order.
inline std::vector<ReferenceMember> ReferenceTokenise(const std::string& page,
                                                      size_t limit = 500000) {
  using namespace reference_detail;
  std::string text = page.substr(0, limit);
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  const size_t n = text.size();
  std::vector<ReferenceMember> members;
  size_t at = nextTagStart(text, 0);
  while (at < n) {
    ReferenceMember m;
    size_t after = 0;  // where the member's buffer begins
    if (text.compare(at, 4, "<!--") == 0) {
      const size_t close = text.find("-->", at + 2);
      m.name = "!--";
      if (close == std::string::npos) {
        m.attributes = text.substr(at + 4);
        after = n;
      } else {
        if (close > at + 4) m.attributes = text.substr(at + 4, close - (at + 4));
        after = close + 3;
      }
    } else {
      size_t q = at + 1;
      while (q < n && !isSpace(text[q]) && text[q] != '>') ++q;
      if (q == n) break;  // cut by the end of the text
      m.name = text.substr(at + 1, q - (at + 1));
      if (text[q] == '>') {
        after = q + 1;
      } else {
        std::vector<Attribute> ignored;
        const size_t close = readAttributes(text, q + 1, &ignored);
        if (close == n) break;  // cut by the end of the text, maybe inside a quoted value
        m.attributes = text.substr(q + 1, close - (q + 1));
        after = close + 1;
      }
    }
    const size_t next =
        isRawTextName(m.name) ? rawTextEnd(text, after, m.name) : nextTagStart(text, after);
    m.buffer = text.substr(after, next - after);
    m.isLink = equalsNoCase(m.name, "a") || equalsNoCase(m.name, "frame") ||
               equalsNoCase(m.name, "iframe");
    members.push_back(std::move(m));
    at = next;
  }
  return members;
}

// Looks up `name` in a member's attribute text: the first attribute of that name (ASCII case
// free) wins and its value is returned as written; an attribute without a value is present with
// an empty one. False for a name that is no whole attribute name.
inline bool ReferenceFindAttribute(const std::string& attributes, std::string_view name,
                                   std::string* value) {
  using namespace reference_detail;
  std::vector<Attribute> all;
  readAttributes(attributes, 0, &all);
  for (const Attribute& a : all) {
    const std::string_view found =
        std::string_view(attributes).substr(a.nameBegin, a.nameEnd - a.nameBegin);
    if (equalsNoCase(found, name)) {
      *value = attributes.substr(a.valueBegin, a.valueEnd - a.valueBegin);
      return true;
    }
  }
  return false;
}
