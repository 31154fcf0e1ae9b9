// select: CSS selectors compiled from their text, and the elements of a page's document tree
// they match.
#pragma once

#include <type_traits>

#include "tree/tree.h"

inline constexpr char kSelectTag[] = "SelectStruct (select)";

// Bounds on a selector, so that its compiling recursion and its matching cost stay small: the
// bytes of its text, and how deep pseudo-class arguments sit inside each other.
inline constexpr int kSelectLengthMaximum = 8192;
inline constexpr int kSelectNestingMaximum = 32;
// Bytes an error line may need, terminator included (it quotes at most 200 bytes of the text
// and 64 of a name).
inline constexpr int kSelectErrorSize = 512;

struct SelectParts;  // the compiled lists, compounds, simple selectors and texts (select_parts.h)

struct SelectStruct {
  const char* tag;
  SelectParts* parts;  // one tracked block
  int partsBytes;      // its size, for the free
};
static_assert(std::is_standard_layout_v<SelectStruct> && std::is_trivial_v<SelectStruct>);

// Compiles the `length` bytes of selector text at `text` into *select: 1; or 0 with *select null
// and `error` (of `capacity` bytes, kSelectErrorSize is enough) holding the line, without its
// line end, "Error: Invalid selector [TEXT] (at N: WHY)", N the 1-based byte where it fails.
int Select_Compile(const char* text, int length, SelectStruct** select, char* error, int capacity);
// Frees the compiled selector and nulls *select (a null *select is left alone); 1.
int Select_Delete(SelectStruct** select);

// Receives one matched element; `context` is the caller's.
using SelectSink = void (*)(void* context, const TreeNode* element);
// Calls `sink` once for every element of the tree's document that `select` matches, in document
// order; template contents are not searched (they are no element's children). Time linear in
// the elements times the selector's size, whatever the tree's shape. Cannot fail: 1.
int Select_Match(const SelectStruct* select, const TreeStruct* tree, SelectSink sink,
                 void* context);
