// tree: the page's document tree as browsers build it (HTML tree construction with scripting
// off), its nodes carved from one reserved address range, and the dump that shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr char kTreeTag[] = "TreeStruct (tree)";

enum TreeNodeKind : std::uint8_t {
  kTreeDocument = 1,
  kTreeDoctype,
  kTreeElement,
  kTreeText,
  kTreeComment,
  kTreeContent,  // a template's contents: children of no element, reached through content()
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

// A tree's nodes, attribute arrays and copied texts lie in one address range it reserves, and
// the page texts it refers to lie within 2 GB of it, so links and texts are 32-bit byte offsets
// from the record that holds them (0: none), read through the inline accessors below. Pointers
// to nodes stay valid until the tree's next clear, build or delete.
namespace tree_detail {
template <typename T, typename Owner>
T* at(Owner* owner, std::int32_t offset) {
  using Byte = std::conditional_t<std::is_const_v<Owner>, const char, char>;
  return offset == 0 ? nullptr : reinterpret_cast<T*>(reinterpret_cast<Byte*>(owner) + offset);
}
inline std::int32_t offsetTo(const void* owner, const void* target) {
  return target == nullptr ? 0
                           : static_cast<std::int32_t>(static_cast<const char*>(target) -
                                                       static_cast<const char*>(owner));
}
}  // namespace tree_detail

// Prefixes of adjusted foreign attributes.
enum TreePrefix : std::uint8_t { kTreeNoPrefix = 0, kTreeXlink, kTreeXml, kTreeXmlns };

// One attribute of an element in the tree. Texts are UTF-8, owned by the tree or the page text
// it was built from; the name is terminated and its prefix (a TreePrefix) is the byte before
// it; the value is not terminated.
struct TreeAttribute {
  std::int32_t nameAt;
  std::int32_t valueAt;
  std::int32_t valueLength;

  // Lower case for HTML elements; adjusted case for foreign ones.
  const char* name() const { return tree_detail::at<const char>(this, nameAt); }
  // Character references decoded; valueLength bytes, not terminated (never null).
  const char* value() const { return tree_detail::at<const char>(this, valueAt); }
  // "xlink", "xml" or "xmlns" for an adjusted foreign attribute, else null.
  const char* prefix() const {
    const char kind = name()[-1];
    return kind == kTreeXlink   ? "xlink"
           : kind == kTreeXml   ? "xml"
           : kind == kTreeXmlns ? "xmlns"
                                : nullptr;
  }
};
static_assert(std::is_standard_layout_v<TreeAttribute> && std::is_trivial_v<TreeAttribute>);

// An attribute as a caller hands it to the tree (Tree_SetAttributes), its texts the caller's.
struct TreeAttributeText {
  const char* prefix;  // "xlink", "xml", "xmlns" or null
  const char* name;
  const char* value;
  int valueLength;
};

// The fields of a node beyond its place among its siblings, by kind; a node is carved with only
// its kind's part. Offsets are from the node's first byte.
struct TreeParentPart {  // element, document and template contents
  std::int32_t firstChildAt;
  std::int32_t lastChildAt;
  std::uint32_t order;  // see TreeNode::order()
  // Elements only:
  std::int32_t nameAt;
  std::int32_t attributesAt;  // an int count, then that many TreeAttribute records
  std::int32_t sourceStart;
  std::int32_t sourceEnd;
  std::int32_t contentAt;  // only where the node has kTreeContentSlot
};
struct TreeTextPart {  // text and comment
  std::int32_t dataAt;
  std::int32_t dataLength;
};
struct TreeDoctypePart {
  std::int32_t nameAt;
  std::int32_t dataAt;  // the public identifier
  std::int32_t dataLength;
  std::int32_t systemIdAt;
};

// Node flags; the others are the builder's while it builds.
inline constexpr std::uint8_t kTreeContentSlot = 1;  // an element with room for content()

// One node: its links among its siblings and what every kind has, then its kind's part. Links
// are null where there is no such node. Texts are UTF-8, owned by the tree or the page text it
// was built from; names and doctype identifiers are terminated, text and comment data are not.
struct TreeNode {
  std::int32_t parentAt;
  std::int32_t previousAt;  // previous sibling
  std::int32_t nextAt;      // next sibling
  std::uint8_t kind;        // TreeNodeKind
  std::uint8_t space;       // TreeNamespace of an element
  std::uint8_t local;       // element: the builder's number for its (lower-case) name, 0 for
                            // names the builder gives no rule of their own
  std::uint8_t flags;

  bool isParent() const {
    return kind == kTreeElement || kind == kTreeDocument || kind == kTreeContent;
  }
  TreeParentPart* element() { return reinterpret_cast<TreeParentPart*>(this + 1); }
  const TreeParentPart* element() const {
    return reinterpret_cast<const TreeParentPart*>(this + 1);
  }
  TreeTextPart* text() { return reinterpret_cast<TreeTextPart*>(this + 1); }
  const TreeTextPart* text() const { return reinterpret_cast<const TreeTextPart*>(this + 1); }
  TreeDoctypePart* doctype() { return reinterpret_cast<TreeDoctypePart*>(this + 1); }
  const TreeDoctypePart* doctype() const {
    return reinterpret_cast<const TreeDoctypePart*>(this + 1);
  }

  TreeNode* parent() { return tree_detail::at<TreeNode>(this, parentAt); }
  const TreeNode* parent() const { return tree_detail::at<const TreeNode>(this, parentAt); }
  TreeNode* previous() { return tree_detail::at<TreeNode>(this, previousAt); }
  const TreeNode* previous() const { return tree_detail::at<const TreeNode>(this, previousAt); }
  TreeNode* next() { return tree_detail::at<TreeNode>(this, nextAt); }
  const TreeNode* next() const { return tree_detail::at<const TreeNode>(this, nextAt); }
  TreeNode* firstChild() {
    return isParent() ? tree_detail::at<TreeNode>(this, element()->firstChildAt) : nullptr;
  }
  const TreeNode* firstChild() const {
    return isParent() ? tree_detail::at<const TreeNode>(this, element()->firstChildAt) : nullptr;
  }
  TreeNode* lastChild() {
    return isParent() ? tree_detail::at<TreeNode>(this, element()->lastChildAt) : nullptr;
  }
  const TreeNode* lastChild() const {
    return isParent() ? tree_detail::at<const TreeNode>(this, element()->lastChildAt) : nullptr;
  }
  // Element, document and template contents: the position in document order among all nodes
  // (pre-order over the whole tree) that Tree_Number gave it; other nodes: 0.
  std::uint32_t order() const { return isParent() ? element()->order : 0; }

  // A template element's contents (kTreeContent, whose parent is null: the contents are no
  // child of the template), else null.
  TreeNode* content() {
    return (flags & kTreeContentSlot) != 0 ? tree_detail::at<TreeNode>(this, element()->contentAt)
                                           : nullptr;
  }
  const TreeNode* content() const {
    return (flags & kTreeContentSlot) != 0
               ? tree_detail::at<const TreeNode>(this, element()->contentAt)
               : nullptr;
  }
  // Element: local name; doctype: its name (may be empty); other nodes: "".
  const char* name() const {
    const std::int32_t at = kind == kTreeElement   ? element()->nameAt
                            : kind == kTreeDoctype ? doctype()->nameAt
                                                   : 0;
    return at != 0 ? tree_detail::at<const char>(this, at) : "";
  }
  // Text and comment: their dataLength() bytes of data; doctype: the public identifier or null;
  // other nodes: null.
  const char* data() const {
    return kind == kTreeText || kind == kTreeComment
               ? tree_detail::at<const char>(this, text()->dataAt)
           : kind == kTreeDoctype ? tree_detail::at<const char>(this, doctype()->dataAt)
                                  : nullptr;
  }
  // Bytes of data().
  int dataLength() const {
    return kind == kTreeText || kind == kTreeComment ? text()->dataLength
           : kind == kTreeDoctype                    ? doctype()->dataLength
                                                     : 0;
  }
  // Doctype: system identifier or null; other nodes: null.
  const char* systemId() const {
    return kind == kTreeDoctype ? tree_detail::at<const char>(this, doctype()->systemIdAt)
                                : nullptr;
  }
  // Element: its attributes in source order (attributeCount() of them); other nodes: none.
  const TreeAttribute* attributes() const {
    const int* count =
        kind == kTreeElement ? tree_detail::at<const int>(this, element()->attributesAt) : nullptr;
    return count != nullptr ? reinterpret_cast<const TreeAttribute*>(count + 1) : nullptr;
  }
  int attributeCount() const {
    const int* count =
        kind == kTreeElement ? tree_detail::at<const int>(this, element()->attributesAt) : nullptr;
    return count != nullptr ? *count : 0;
  }
  // Element: offset in the page bytes of its start tag's "<" (-1: none, implied); other: -1.
  int sourceStart() const { return kind == kTreeElement ? element()->sourceStart : -1; }
  // Element: offset one past its end tag's ">", or where the tree closed it; other: -1.
  int sourceEnd() const { return kind == kTreeElement ? element()->sourceEnd : -1; }
};
static_assert(std::is_standard_layout_v<TreeNode> && std::is_trivial_v<TreeNode>);
static_assert(sizeof(TreeNode) == 16 && alignof(TreeNode) == 4);

struct TreeStruct {
  const char* tag;
  TreeNode* document;  // the kTreeDocument node; null before the first build
  // The reserved range: its first half holds nodes, attribute arrays and copied texts, carved in
  // turn; its second half the text nodes' data (the pool, grown by the builder). Null when the
  // tree is empty.
  char* range;
  std::size_t rangeSize;   // bytes reserved, both halves
  std::size_t used;        // bytes carved from the first half
  std::size_t usable;      // bytes of the first half made usable
  std::size_t poolUsable;  // bytes of the second half made usable
  int quirks;              // 0 no quirks, 1 limited quirks, 2 quirks, from the doctype
  int nodeCount;
};
static_assert(std::is_standard_layout_v<TreeStruct> && std::is_trivial_v<TreeStruct>);

// Allocates an empty tree into *tree; cannot fail: 1.
int Tree_Create(TreeStruct** tree);
// Clears and frees the tree, nulls *tree. 1.
int Tree_Delete(TreeStruct** tree);
// Frees every node and the range; the tree is empty (document null). 1.
int Tree_Clear(TreeStruct* tree);
// Bytes of memory the tree has made usable (what it may have made resident). Cannot fail.
std::size_t Tree_GetBytes(const TreeStruct* tree);

// Clears the tree, then builds the document tree of `length` bytes of page text written in
// `encoding` (an HtmlEncoding; the bytes are decoded to UTF-8 first, as -decode does; UTF-8 and
// none are read as they are, malformed sequences as U+FFFD). Source offsets of elements count
// these bytes for UTF-8 and none, and the bytes of the decoded UTF-8 text for other encodings.
// For UTF-8 and none, texts and attribute values the page writes as they are stay in `bytes`
// (unless the range cannot reach them): the bytes must stay unchanged until the tree's next
// clear, build or delete.
// A tree that outgrows its range (far beyond any page the tool reads) ends the process through
// the fatal stop, as memory running out does. Cannot fail otherwise: 1.
int Tree_Build(TreeStruct* tree, const char* bytes, int length, int encoding);

// Node construction, for the builder and for tests that need a tree of a given shape. The new
// node is detached (no parent); its texts are copied into the tree; an element gets room for a
// template's contents (Tree_SetContent). Cannot fail.
TreeNode* Tree_NewNode(TreeStruct* tree, int kind, const char* name, const char* data,
                       int dataLength);
// Gives `element` the detached kTreeContent node `content` as its template contents: 1. An
// element without room for them (only Tree_NewNode's and the builder's templates have it) ends
// the process through the fatal stop.
int Tree_SetContent(TreeNode* element, TreeNode* content);
// A copy of `length` bytes of `text`, terminated, owned by the tree (for node texts set after
// the node is made). Cannot fail.
const char* Tree_CopyText(TreeStruct* tree, const char* text, int length);
// Gives `element` copies of `count` attributes (name and value pairs, in order). 1.
int Tree_SetAttributes(TreeStruct* tree, TreeNode* element, const TreeAttributeText* attributes,
                       int count);
// Sets the system identifier of a doctype node to a copy of `length` bytes of `text`. 1.
int Tree_SetSystemId(TreeStruct* tree, TreeNode* doctype, const char* text, int length);
// Inserts the detached `node` into `parent` before `before` (null: as the last child). 1.
int Tree_Insert(TreeNode* parent, TreeNode* node, TreeNode* before);
// Detaches `node` (and its subtree) from its parent; a detached node is left as it is. 1.
int Tree_Remove(TreeNode* node);
// Numbers every node of the tree in document order, template contents after their template
// element and before its next sibling; elements, the document and contents keep their number
// (TreeNode::order()). 1.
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
