// select: the compiled form of a selector, shared by the compiler and the matcher. Lists,
// complex selectors, compounds and simple selectors are flat arrays that refer to each other by
// index, with their texts in one pool, all in the one tracked block a SelectStruct owns.
#pragma once

#include <cstdint>
#include <type_traits>

// How a compound relates to the one before it (in a relative selector, the first compound's
// relation is to the :has() element).
enum SelectCombinator : std::uint8_t {
  kSelectNoCombinator = 0,
  kSelectDescendant,
  kSelectChild,  // >
  kSelectNext,   // +
  kSelectLater,  // ~
};

enum SelectSimpleKind : std::uint8_t {
  kSelectType = 1,  // text: the name folded to lower case; exact: as written (foreign elements)
  kSelectId,
  kSelectClass,
  kSelectAttribute,  // text/exact: the name; value; match; folded
  kSelectFirstChild,
  kSelectLastChild,
  kSelectOnlyChild,
  kSelectFirstOfType,
  kSelectLastOfType,
  kSelectOnlyOfType,
  kSelectEmpty,
  kSelectRoot,
  kSelectLink,
  kSelectNthChild,  // a, b, list (-1: no "of S")
  kSelectNthLastChild,
  kSelectNthOfType,
  kSelectNthLastOfType,
  kSelectNot,  // list
  kSelectIs,   // list (:where too)
  kSelectHas,  // list of relative selectors
};

enum SelectAttributeMatch : std::uint8_t {
  kSelectExists = 0,
  kSelectEquals,    // =
  kSelectIncludes,  // ~=
  kSelectDash,      // |=
  kSelectPrefix,    // ^=
  kSelectSuffix,    // $=
  kSelectContains,  // *=
};

struct SelectSimple {
  std::int64_t a;      // nth: the step
  std::int64_t b;      // nth: the offset
  std::int32_t text;   // offset of a terminated text in the pool, -1: none
  std::int32_t exact;  // offset of the name as written, -1: none
  std::int32_t value;  // attribute value offset, -1: none
  std::int32_t valueLength;
  std::int32_t list;    // argument list, -1: none
  std::uint8_t kind;    // SelectSimpleKind
  std::uint8_t match;   // SelectAttributeMatch
  std::uint8_t folded;  // the attribute value compares without ASCII case (the i flag)
};

struct SelectCompound {
  std::int32_t first;  // its simple selectors (none: the universal selector)
  std::int32_t count;
  std::uint8_t combinator;  // SelectCombinator to the compound before it
};

struct SelectComplex {
  std::int32_t first;  // its compounds, left to right
  std::int32_t count;
};

struct SelectList {
  std::int32_t first;  // its complex selectors
  std::int32_t count;
  std::uint8_t relative;  // the argument of :has()
};

// Lists come after every list they use; the last one is the whole selector.
struct SelectParts {
  const SelectList* lists;
  const SelectComplex* complexes;
  const SelectCompound* compounds;
  const SelectSimple* simples;
  const char* texts;
  std::int32_t listCount;
  std::int32_t simpleCount;
};

static_assert(std::is_trivially_copyable_v<SelectSimple> &&
              std::is_trivially_copyable_v<SelectList>);
