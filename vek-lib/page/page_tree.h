// page (inside the module): the tree steps of -tree and -select: the page's bytes kept before the
// tokeniser cuts them, the elements a selector matches, and the parts of the page they cover.
#pragma once

#include <vector>

struct HtmlStruct;
struct SelectStruct;
struct TreeNode;
struct TreeStruct;

// The page's bytes as loaded, owned (a file's or a transfer's) or borrowed (a list's buffer).
struct PageBytes {
  const char* bytes;
  int length;
  char* owned;  // the tracked block `bytes` points into, or null
  int ownedSize;
};

// A tracked block for `length` (> 0) bytes of a page, its size in *size for the free: near the
// size of a block of pages, a whole one, which needs no zero fill and is made present at once.
// Cannot fail.
char* PageBytes_Block(int length, int* size);
// Copies `length` bytes (at most what a document reads) into `kept`, which owns them; cannot fail.
void PageBytes_Keep(PageBytes* kept, const char* bytes, int length);
// Frees what `kept` owns and empties it; cannot fail.
void PageBytes_Free(PageBytes* kept);

// Bytes [start, end) of the text the tree was built from.
struct PageSpan {
  int start;
  int end;
};

// Every element of `tree` that `select` matches, in document order.
std::vector<const TreeNode*> PageTree_Match(const SelectStruct* select, const TreeStruct* tree);
// The bytes an element covers: from its start tag's "<" to past its end tag (or where the tree
// closed it). An element the tree implied begins where its previous sibling element ended, else
// at its first descendant with a tag, else (the root) at 0; one with neither is empty.
PageSpan PageTree_Span(const TreeNode* element);
// The spans of `elements`, sorted, with overlapping and touching ones merged: each byte once.
std::vector<PageSpan> PageTree_Merge(const std::vector<const TreeNode*>& elements);
// Fills the empty document `shown` with the members of `document` that lie inside `spans` (a
// member whose tag begins inside keeps its name and attributes, one whose text begins inside
// keeps its text; the other part is left empty), and cuts each text at the end of its span, so
// that the page steps print only what the spans cover. `document`'s text must lie at the offsets
// the spans count (a page in UTF-8 or with no encoding, or converted from UTF-16 by the loader).
void PageTree_Filter(HtmlStruct* document, const std::vector<PageSpan>& spans, HtmlStruct* shown);
struct MemberStruct;
// For each of `elements` (in document order), the member of `document` whose tag begins at the
// element's start tag, or null (an element the tree implied or cloned, or a tag the tokeniser
// read otherwise).
std::vector<MemberStruct*> PageTree_MembersAt(HtmlStruct* document,
                                              const std::vector<const TreeNode*>& elements);
