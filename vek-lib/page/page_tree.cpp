// The tree steps' pieces: kept page bytes, matched elements, their spans and the filtered members.
#include "page/page_tree.h"

#include <algorithm>
#include <cstring>

#include "html/html.h"
#include "select/select.h"
#include "tree/tree.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "page";

char kEmpty[] = "";  // the part of a filtered member that lies outside every span

// Where the tokeniser's member begins: the "<" of its tag (a comment's name is static, so its
// text says where it is); -1 for a member whose texts lie elsewhere.
int tagOffset(const HtmlStruct* document, const MemberStruct* member) {
  const char* text = document->text;
  const char* end = text + kHtmlTextCapacity;
  if (member->name >= text && member->name < end) return static_cast<int>(member->name - text) - 1;
  if (member->attributes >= text && member->attributes < end) {
    return static_cast<int>(member->attributes - text) - 4;  // "<!--"
  }
  return -1;
}

// The first element with a tag in the subtree of `element` (itself excluded), in document order.
const TreeNode* firstTagged(const TreeNode* element) {
  const TreeNode* node = element->firstChild();
  while (node != nullptr) {
    if (node->kind == kTreeElement && node->sourceStart() >= 0) return node;
    if (node->firstChild() != nullptr) {
      node = node->firstChild();
      continue;
    }
    while (node != element && node->next() == nullptr) node = node->parent();
    if (node == element) return nullptr;
    node = node->next();
  }
  return nullptr;
}

}  // namespace

char* PageBytes_Block(int length, int* size) {
  VEK_CHECK_POINTER(size);
  *size = length >= kMemoryPagesFrom / 2 ? std::max(length, kMemoryPagesFrom) : std::max(length, 1);
  void* block = VEK_ALLOC(*size);
  Memory_Prepare(block, length);
  return static_cast<char*>(block);
}

void PageBytes_Keep(PageBytes* kept, const char* bytes, int length) {
  VEK_CHECK_POINTER(kept);
  PageBytes_Free(kept);
  if (bytes == nullptr || length < 0) length = 0;
  if (length > kHtmlTextSize) length = kHtmlTextSize;
  kept->owned = PageBytes_Block(length, &kept->ownedSize);
  if (length > 0) std::memcpy(kept->owned, bytes, static_cast<std::size_t>(length));
  kept->bytes = kept->owned;
  kept->length = length;
}

void PageBytes_Free(PageBytes* kept) {
  VEK_CHECK_POINTER(kept);
  if (kept->owned != nullptr) VEK_FREE(reinterpret_cast<void**>(&kept->owned), kept->ownedSize);
  *kept = PageBytes{};
}

std::vector<const TreeNode*> PageTree_Match(const SelectStruct* select, const TreeStruct* tree) {
  std::vector<const TreeNode*> matches;
  Select_Match(
      select, tree,
      [](void* context, const TreeNode* element) {
        static_cast<std::vector<const TreeNode*>*>(context)->push_back(element);
      },
      &matches);
  return matches;
}

PageSpan PageTree_Span(const TreeNode* element) {
  const int end = element->sourceEnd();
  if (element->sourceStart() >= 0 || end < 0) return {element->sourceStart(), end};
  int start = -1;
  const TreeNode* previous = element->previous();
  while (previous != nullptr && previous->kind != kTreeElement) previous = previous->previous();
  if (previous != nullptr && previous->sourceEnd() >= 0) {
    start = previous->sourceEnd();
  } else if (const TreeNode* tagged = firstTagged(element); tagged != nullptr) {
    start = tagged->sourceStart();
  } else if (element->parent() != nullptr && element->parent()->kind == kTreeDocument) {
    start = 0;
  }
  if (start < 0 || start > end) start = end;
  return {start, end};
}

std::vector<PageSpan> PageTree_Merge(const std::vector<const TreeNode*>& elements) {
  std::vector<PageSpan> spans;
  spans.reserve(elements.size());
  for (const TreeNode* element : elements) {
    const PageSpan span = PageTree_Span(element);
    if (span.start >= 0 && span.end > span.start) spans.push_back(span);
  }
  std::sort(spans.begin(), spans.end(),
            [](const PageSpan& a, const PageSpan& b) { return a.start < b.start; });
  std::size_t kept = 0;
  for (const PageSpan& span : spans) {
    if (kept > 0 && span.start <= spans[kept - 1].end) {
      spans[kept - 1].end = std::max(spans[kept - 1].end, span.end);
    } else {
      spans[kept++] = span;
    }
  }
  spans.resize(kept);
  return spans;
}

void PageTree_Filter(HtmlStruct* document, const std::vector<PageSpan>& spans, HtmlStruct* shown) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(shown, kHtmlTag);
  // Cut every text at its span's end first: a member's text then stops where the span does. The
  // byte there lies outside every span (touching spans were merged), so nothing shown loses it.
  for (const PageSpan& span : spans) {
    if (span.end < kHtmlTextCapacity) document->text[span.end] = '\0';
  }
  // Members come in page order, so one cursor over the sorted spans serves the tags and one the
  // texts.
  std::size_t tagSpan = 0;
  std::size_t textSpan = 0;
  const auto inside = [&spans](std::size_t* cursor, int offset) {
    while (*cursor < spans.size() && spans[*cursor].end <= offset) ++*cursor;
    return *cursor < spans.size() && spans[*cursor].start <= offset;
  };
  MemberStruct* link = document->firstLink;
  for (MemberStruct* member = document->head; member != nullptr; member = member->next) {
    const bool isLink = member == link;
    if (isLink) link = link->nextLink;
    const int offset = tagOffset(document, member);
    const bool tag = offset >= 0 && inside(&tagSpan, offset);
    const bool text = member->buffer != nullptr && member->buffer >= document->text &&
                      inside(&textSpan, static_cast<int>(member->buffer - document->text));
    if (!tag && !text) continue;
    MemberStruct* copy = nullptr;
    Html_AddMember(shown, &copy);
    Html_SetMemberName(shown, copy, tag ? member->name : kEmpty);
    Html_SetMemberAttributes(shown, copy, tag && member->attributes != nullptr ? member->attributes
                                                                            : kEmpty);
    Html_SetMemberBuffer(shown, copy, text ? member->buffer : kEmpty);
    if (tag && isLink) Html_AddLink(shown, copy);
  }
}

std::vector<MemberStruct*> PageTree_MembersAt(HtmlStruct* document,
                                              const std::vector<const TreeNode*>& elements) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  std::vector<MemberStruct*> found(elements.size(), nullptr);
  // The elements with a tag in the order of their tags; the members walk alongside.
  std::vector<std::size_t> order;
  order.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i]->sourceStart() >= 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&elements](std::size_t a, std::size_t b) {
    return elements[a]->sourceStart() < elements[b]->sourceStart();
  });
  MemberStruct* member = document->head;
  for (const std::size_t i : order) {
    const int start = elements[i]->sourceStart();
    while (member != nullptr && tagOffset(document, member) < start) member = member->next;
    if (member == nullptr) break;
    if (tagOffset(document, member) == start) found[i] = member;
  }
  return found;
}
