// html: the grammar of a tag's attribute text, shared by the tokeniser (where does a tag end?)
// and the attribute lookup (which value belongs to a name?), so the two can never disagree.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace html_grammar {

// Byte classes: the white space that separates names and values, and the bytes that end them.
enum ByteClass : unsigned char {
  kOrdinary = 0,
  kSpace = 1,   // blank, tab, line feed, form feed, carriage return
  kClose = 2,   // ">"
  kEquals = 4,  // "="
  kEnd = 8,     // the NUL that ends the text
};

struct ClassTable {
  unsigned char of[256];
  constexpr ClassTable() : of() {
    of[0] = kEnd;
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) of[c] = kSpace;
    of[static_cast<unsigned char>('>')] = kClose;
    of[static_cast<unsigned char>('=')] = kEquals;
  }
};
inline constexpr ClassTable kClasses;

inline unsigned char classOf(char c) {
  return kClasses.of[static_cast<unsigned char>(c)];
}
inline bool isSpace(char c) {
  return classOf(c) == kSpace;
}

inline const char* skipSpace(const char* p) {
  while (classOf(*p) == kSpace) ++p;
  return p;
}

// Whether the text read is followed by at least 15 readable bytes after its NUL, as a document's
// text is (its guard and the document's fields follow it): the searches may then look at sixteen
// bytes at a time. Text of any other origin is read byte by byte.
enum class Padding : bool { kNone, kSixteen };

// The first byte at or after `p` whose class is in `stops` (which includes kEnd). With padding,
// sixteen bytes at a time: the candidates of a block are found with vector compares and each is
// then checked against the table.
template <unsigned char stops, Padding padding = Padding::kSixteen>
const char* skipUntil(const char* p) {
  static_assert((stops & kEnd) != 0, "the NUL that ends the text always stops a search");
  if constexpr (padding == Padding::kNone) {
    while ((classOf(*p) & stops) == 0) ++p;
    return p;
  }
  for (;;) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit;
    if constexpr ((stops & kSpace) != 0) {
      // Every white-space byte and the NUL are at most 0x20; rare control bytes are weeded out
      // by the table below.
      hit = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x20)), block);
    } else {
      hit = _mm_cmpeq_epi8(block, _mm_setzero_si128());
    }
    if constexpr ((stops & kClose) != 0) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8('>')));
    }
    if constexpr ((stops & kEquals) != 0) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8('=')));
    }
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0;
         mask &= mask - 1) {
      const int at = __builtin_ctz(mask);
      if ((classOf(p[at]) & stops) != 0) return p + at;
    }
    p += 16;
  }
}

// The attribute that holds a link's address for a tag named `name`: "href" for "a", "src" for
// "frame" and "iframe" (ASCII letters folded); null for any other name. Decided by the first
// byte: the tokeniser asks it of every tag.
inline const char* linkAttribute(const char* name) {
  const auto rest = [](const char* p, const char* word) {
    for (; *word != 0; ++p, ++word) {
      if ((*p | 0x20) != *word) return false;  // exact for letters; a NUL never matches
    }
    return *p == 0;
  };
  switch (name[0] | 0x20) {
    case 'a':
      return name[1] == 0 ? "href" : nullptr;
    case 'f':
      return rest(name + 1, "rame") ? "src" : nullptr;
    case 'i':
      return rest(name + 1, "frame") ? "src" : nullptr;
    default:
      return nullptr;
  }
}

// One attribute as written: its name, and its value without quotes (empty when it has none).
struct Attribute {
  const char* name;
  std::size_t nameLength;
  const char* value;
  std::size_t valueLength;
};

// Stands in for a visitor where only the tag's end is wanted: names are then never split.
struct EndOnly {};

// Reads attributes from `p` as HTML does: names, each optionally followed by "=" and a value,
// separated by white space. A name takes its first byte whatever it is, then runs up to white
// space, "=" or ">"; a value is quoted ('...' or "...", the next name may follow the closing
// quote at once) or runs up to white space or ">". A quote anywhere else is an ordinary byte.
// Calls visit(attribute) for each; when it returns true the walk stops and the result is null.
// Otherwise the result is the ">" that ends the tag, or the NUL that ends the text first (also
// inside a quoted value that never closes).
//
// Between one value and the next "=" or ">" there are only names and white space, so the walk
// jumps from value to value with the library's vector search and splits the names in between
// only when a visitor wants them.
template <Padding padding = Padding::kSixteen, typename Visit>
const char* walkAttributes(const char* p, Visit&& visit) {
  constexpr bool kNames = !std::is_same_v<std::decay_t<Visit>, EndOnly>;
  // Reports a name without a value; true when the visitor stops the walk.
  const auto bare = [&](const char* name, const char* end) {
    if constexpr (kNames) {
      return visit(Attribute{name, static_cast<std::size_t>(end - name), end, 0});
    } else {
      return false;
    }
  };
  for (;;) {
    if (*p == '>') return p;  // most often right after a value
    const char* stop = skipUntil<kEquals | kClose | kEnd, padding>(p);
    const char* name = stop;  // the start and end of the last name before `stop`
    const char* last = stop;
    if constexpr (kNames) {
      while (last > p && isSpace(last[-1])) --last;
      name = last;
      while (name > p && !isSpace(name[-1])) --name;
      for (const char* q = skipSpace(p); q < name;) {
        const char* end = skipUntil<kSpace | kEnd, padding>(q);
        if (bare(q, end)) return nullptr;
        q = skipSpace(end);
      }
      if (*stop != '=') {
        if (name < last && bare(name, last)) return nullptr;
        return stop;
      }
    } else {
      if (*stop != '=') return stop;
      if (skipSpace(p) != stop) name = p;  // only whether a name stands before the "=" matters
    }
    const char* equals = stop;
    if (name == last) {
      // "=" where a name begins is that name's first byte.
      name = stop;
      last = skipUntil<kSpace | kClose | kEquals | kEnd, padding>(stop + 1);
      equals = skipSpace(last);
      if (*equals != '=') {
        if (bare(name, last)) return nullptr;
        p = equals;
        continue;
      }
    }
    Attribute attribute{name, static_cast<std::size_t>(last - name), nullptr, 0};
    p = skipSpace(equals + 1);
    if (*p == '"' || *p == '\'') {
      const char* close = std::strchr(p + 1, *p);
      attribute.value = p + 1;
      if (close == nullptr) {
        attribute.valueLength = std::strlen(attribute.value);
        if constexpr (kNames) {
          if (visit(attribute)) return nullptr;
        }
        return attribute.value + attribute.valueLength;
      }
      attribute.valueLength = static_cast<std::size_t>(close - attribute.value);
      p = close + 1;
    } else {
      attribute.value = p;
      p = skipUntil<kSpace | kClose | kEnd, padding>(p);
      attribute.valueLength = static_cast<std::size_t>(p - attribute.value);
    }
    if constexpr (kNames) {
      if (visit(attribute)) return nullptr;
    }
  }
}

}  // namespace html_grammar
