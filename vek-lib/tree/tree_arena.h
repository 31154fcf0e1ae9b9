// tree: the builder's access to the tree's arena (private to the module): nodes whose names
// are not copied, and carved bytes the caller fills.
#pragma once

#include "tree/tree.h"

// Bytes at the start of every block that the arena keeps for its own record.
inline constexpr int kTreeArenaHeader = 32;

// `bytes` from the tree's arena, 8-byte aligned and not zeroed. Cannot fail.
void* TreeArena_Carve(TreeStruct* tree, int bytes);
// Unless the newest block has `bytes` free, starts a block with at least that many (the
// builder's guess at the whole tree, so that one block usually holds it). Cannot fail.
void TreeArena_Reserve(TreeStruct* tree, int bytes);
// A detached node of `kind` with every field set: no links, no texts, no attributes, no source
// offsets, `name` (or "" for null) taken as it is: it must live as long as the tree (a static
// name or one carved from the arena). Cannot fail.
TreeNode* TreeArena_NewNode(TreeStruct* tree, int kind, const char* name);
// Gives `element` the `count` attributes at `attributes` as they are: the array and its texts
// must live as long as the tree and stay unchanged (a clone shares its original's). 1.
int TreeArena_ShareAttributes(TreeNode* element, const TreeAttribute* attributes, int count);
// Hands the tracked `block` of `size` bytes (its first kTreeArenaHeader bytes left free) to the
// tree, which frees it with its other blocks; nothing is carved from it. 1.
int TreeArena_Keep(TreeStruct* tree, void* block, int size);
