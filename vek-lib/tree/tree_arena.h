// tree: the builder's access to the tree's range (private to the module): carved bytes the
// caller fills, nodes whose names are not copied, shared attribute arrays and the text pool.
#pragma once

#include <cstddef>

#include "tree/tree.h"

// Reserves the tree's range for the tree of the `length` bytes of page text at `page` (null:
// none), near them where the system allows; the tree must be empty. Cannot fail (a range the
// system refuses ends the process as memory running out does).
void TreeArena_Start(TreeStruct* tree, const char* page, int length);
// True when records in the tree's range can refer to the `length` bytes at `bytes` by 32-bit
// offsets.
bool TreeArena_Reaches(const TreeStruct* tree, const char* bytes, int length);
// A copy of the `length` bytes of `name`, terminated, with `prefix` (a TreePrefix) in the byte
// before it, as attribute names are kept. Cannot fail.
const char* TreeArena_CopyName(TreeStruct* tree, int prefix, const char* name, int length);
// `bytes` from the range's first half, 4-byte aligned, not zeroed. Cannot fail.
void* TreeArena_Carve(TreeStruct* tree, int bytes);
// A detached node of `kind` with every field set: no links, no texts, no attributes, no source
// offsets, with room for a template's contents when `contentSlot`; `name` (null: none) taken
// as it is: it must lie in the tree's range. Cannot fail.
TreeNode* TreeArena_NewNode(TreeStruct* tree, int kind, const char* name, bool contentSlot);
// An array of `count` (at least 1) attribute records for TreeArena_ShareAttributes, its count
// set and the records not. Cannot fail.
TreeAttribute* TreeArena_NewAttributes(TreeStruct* tree, int count);
// Gives `element` the attribute array from TreeArena_NewAttributes as it is: it must stay
// unchanged (a clone shares its original's). 1.
int TreeArena_ShareAttributes(TreeNode* element, const TreeAttribute* attributes);
// The start of the text pool (the range's second half) with its first `length` bytes usable.
// Cannot fail.
char* TreeArena_Pool(TreeStruct* tree, std::size_t length);
