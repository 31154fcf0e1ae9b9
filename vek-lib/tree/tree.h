// tree: the page's document tree as browsers build it (HTML tree construction with scripting
// off), its nodes carved from tracked blocks, and the dump that shows it.
#pragma once

#include <cstdint>
#include <type_traits>

inline constexpr char kTreeTag[] = "TreeStruct (tree)";

enum TreeNodeKind : std::uint8_t {
  kTreeDocument = 1,
  kTreeDoctype,
  kTreeElement,
  kTreeText,
  kTreeComment,
  kTreeContent,  // a template's contents: children of no element, reached through `content`
};

enum TreeNamespace : std::uint8_t { kTreeHtml = 0, kTreeSvg, kTreeMath };

// The builder opens no element deeper than this (the root element is at depth 1): an element
// that would lie deeper is inserted at this depth and closed at once, so what follows it becomes
// its sibling. Only the adoption agency's moves of closed elements can put nodes deeper; every
// walk over the tree is iterative, so depth never costs stack.
inline constexpr int kTreeDepthMaximum = 100000;
// Formatting elements a build reopens (clones) at most: this many plus one per byte of the page.
// Beyond it the tree stops reopening them, so a hostile page costs memory linear in its size.
inline constexpr int kTreeCloneMinimum = 100000;

// One attribute of an element. Texts are UTF-8, terminated, owned by the tree.
struct TreeAttribute {
  const char* prefix;  // "xlink", "xml" or "xmlns" for an adjusted foreign attribute, else null
  const char* name;    // lower case for HTML elements; adjusted case for foreign ones
  const char* value;   // character references decoded
  int valueLength;
};
static_assert(std::is_standard_layout_v<TreeAttribute> && std::is_trivial_v<TreeAttribute>);

// One node. Links are null where there is no such node. Texts are UTF-8, terminated, owned by the
// tree, and stay valid until the tree's next clear, build or delete.
struct TreeNode {
  TreeNode* parent;
  TreeNode* firstChild;
  TreeNode* lastChild;
  TreeNode* previous;  // previous sibling
  TreeNode* next;      // next sibling
  TreeNode* content;   // a template element's contents (kTreeContent, whose parent is null:
                       // the contents are no child of the template), else null
  const char* name;    // element: local name; doctype: its name (may be empty)
  const char* data;    // text and comment: their data; doctype: public identifier or null
  const char* systemId;           // doctype: system identifier or null
  TreeAttribute* attributes;      // element: attributeCount attributes in source order
  int dataLength;                 // bytes of `data`
  int attributeCount;
  int sourceStart;  // element: offset in the page bytes of its start tag's "<" (-1: none, implied)
  int sourceEnd;    // element: offset one past its end tag's ">", or where the tree closed it
  std::uint32_t order;  // position in document order (pre-order over the whole tree)
  std::uint8_t kind;    // TreeNodeKind
  std::uint8_t space;   // TreeNamespace of an element
  std::uint16_t local;  // element: the builder's number for its (lower-case) name, 0 for names
                        // the builder gives no rule of their own
};
static_assert(std::is_standard_layout_v<TreeNode> && std::is_trivial_v<TreeNode>);

struct TreeBlock;  // nodes, attributes and texts are carved from blocks of the tracked allocator

struct TreeStruct {
  const char* tag;
  TreeNode* document;  // the kTreeDocument node; null before the first build
  TreeBlock* blocks;   // newest first; a clear frees them
  int quirks;          // 0 no quirks, 1 limited quirks, 2 quirks, from the doctype
  int nodeCount;
};
static_assert(std::is_standard_layout_v<TreeStruct> && std::is_trivial_v<TreeStruct>);

// Allocates an empty tree into *tree; cannot fail: 1.
int Tree_Create(TreeStruct** tree);
// Clears and frees the tree, nulls *tree. 1.
int Tree_Delete(TreeStruct** tree);
// Frees every node and block; the tree is empty (document null). 1.
int Tree_Clear(TreeStruct* tree);

// Clears the tree, then builds the document tree of `length` bytes of page text written in
// `encoding` (an HtmlEncoding; the bytes are decoded to UTF-8 first, as -decode does; UTF-8 and
// none are read as they are, malformed sequences as U+FFFD). Source offsets of elements count
// these bytes for UTF-8 and none, and the bytes of the decoded UTF-8 text for other encodings.
// Cannot fail: 1.
int Tree_Build(TreeStruct* tree, const char* bytes, int length, int encoding);

// Node construction, for the builder and for tests that need a tree of a given shape. The new
// node is detached (no parent); its texts are copied into the tree. Cannot fail.
TreeNode* Tree_NewNode(TreeStruct* tree, int kind, const char* name, const char* data,
                       int dataLength);
// A copy of `length` bytes of `text`, terminated, owned by the tree (for node texts set after
// the node is made). Cannot fail.
const char* Tree_CopyText(TreeStruct* tree, const char* text, int length);
// Gives `element` copies of `count` attributes (name and value pairs, in order). 1.
int Tree_SetAttributes(TreeStruct* tree, TreeNode* element, const TreeAttribute* attributes,
                       int count);
// Inserts the detached `node` into `parent` before `before` (null: as the last child). 1.
int Tree_Insert(TreeNode* parent, TreeNode* node, TreeNode* before);
// Detaches `node` (and its subtree) from its parent; a detached node is left as it is. 1.
int Tree_Remove(TreeNode* node);
// Numbers every node of the tree in document order (TreeNode::order), template contents after
// their template element and before its next sibling. 1.
int Tree_Number(TreeStruct* tree);

// The value of the attribute `name` (ASCII letters folded) of `element` with its length, or null
// and 0 when it has none.
const char* Tree_FindAttribute(const TreeNode* element, const char* name, int* length);

// Receives `length` bytes of output; `context` is the caller's.
using TreeSink = void (*)(void* context, const char* bytes, int length);
// Writes the tree as the conformance cases' dump without their "| " prefix: one node a line, two
// blanks per level, attributes sorted by name under their element, a template's contents under
// a "content" line. Iterative: any depth. 1.
int Tree_Dump(const TreeStruct* tree, TreeSink sink, void* context);
