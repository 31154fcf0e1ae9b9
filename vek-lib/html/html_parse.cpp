// html: the document object, its members and link list, loading a page, and the tokeniser.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "file/file.h"
#include "html/html.h"
#include "vek-core/vek-core.h"

// A tracked block of members, handed out in order by Html_AddMember; the members follow the
// header in the same block.
struct HtmlMemberBlock {
  HtmlMemberBlock* next;  // the block allocated before this one
  int used;               // members handed out
  int capacity;           // members the block holds
  int before;             // members in the older blocks
};
static_assert(std::is_standard_layout_v<HtmlMemberBlock> && std::is_trivial_v<HtmlMemberBlock>);
static_assert(sizeof(HtmlMemberBlock) % alignof(MemberStruct) == 0);

namespace {

constexpr const char* kModule = "html";

// Reads the open file into the text until it is full or the file ends; a pipe or a terminal
// hands over its data in several pieces. The number of bytes read, or -1 on a read error.
int readWhole(FileStruct* file, char* text) {
  int total = 0;
  while (total < kHtmlTextSize) {
    int count = 0;
    if (!File_Read(file, text + total, kHtmlTextSize - total, &count)) return -1;
    if (count == 0) break;
    total += count;
  }
  return total;
}

// Separators that end a tag name.
constexpr char kNameEnds[] = "\n >";
// Bytes that matter while the end of a tag is sought outside quotes.
constexpr char kTagEndStops[] = "'\">";
constexpr char kCommentEnd[] = "-->";
constexpr int kCommentEndLength = 3;

// The result of a forward search through the text, kept so that a later search from a start
// inside the range already searched needs no second pass. Only NUL bytes are ever written into
// the text, and only behind the parse position, so the answer stays true for any later start
// at or before `until`: found there, or (when `found` is false) a NUL there ends the search.
struct SearchMemo {
  bool searched = false;
  bool found = false;
  const char* until = nullptr;
};

// Byte classes for the searches below: each table marks the bytes a search stops at, the NUL
// that ends the text included.
struct StopSet {
  bool stops[256];
  constexpr explicit StopSet(const char* bytes) : stops() {
    stops[0] = true;
    for (const char* b = bytes; *b != 0; ++b) stops[static_cast<unsigned char>(*b)] = true;
  }
  bool operator()(char c) const { return stops[static_cast<unsigned char>(c)]; }
};
constexpr StopSet kOpenStops("<");
constexpr StopSet kNameEndStops(kNameEnds);

// Most runs between the bytes the tokeniser looks for are short: a plain loop looks at the
// first bytes, and only a longer run costs a call of the library's vector search.
constexpr int kShortRun = 16;

// The first byte of `stops` at or after `p` (the NUL that ends the text, if nothing earlier);
// `set` is the same bytes for strcspn, without the NUL.
char* findStop(char* p, const StopSet& stops, const char* set) {
  for (int i = 0; i < kShortRun; ++i) {
    if (stops(p[i])) return p + i;
  }
  p += kShortRun;
  return p + std::strcspn(p, set);
}

// The earliest name separator (line feed, blank or ">") before the text's NUL, remembered.
char* findNameEndMemo(char* from, SearchMemo& memo) {
  if (!memo.searched || from > memo.until) {
    const char* p = findStop(from, kNameEndStops, kNameEnds);
    memo.searched = true;
    memo.until = p;
    memo.found = *p != 0;
  }
  return memo.found ? const_cast<char*>(memo.until) : nullptr;
}

// The next "<" at or after `p`, or null at the NUL that ends the text.
char* findOpen(char* p) {
  for (int i = 0; i < kShortRun; ++i) {
    if (kOpenStops(p[i])) return p[i] == '<' ? p + i : nullptr;
  }
  return std::strchr(p + kShortRun, '<');
}

// The first "-->" at or after `from` before the text's NUL, remembered.
char* findCommentEndMemo(char* from, SearchMemo& memo) {
  if (!memo.searched || from > memo.until) {
    memo.searched = true;
    const char* hit = std::strstr(from, kCommentEnd);
    memo.found = hit != nullptr;
    memo.until = hit != nullptr ? hit : from + std::strlen(from);
  }
  return memo.found ? const_cast<char*>(memo.until) : nullptr;
}

// The end of a tag whose attributes start at `p`: the first ">" outside quotes, or the NUL that
// ends the text. A quote opens a run that only the same quote byte closes.
char* findTagEnd(char* p) {
  for (;;) {
    p += std::strcspn(p, kTagEndStops);
    const char c = *p;
    if (c == 0 || c == '>') return p;
    const char* close = std::strchr(p + 1, c);
    if (close == nullptr) return p + 1 + std::strlen(p + 1);
    p = const_cast<char*>(close) + 1;
  }
}

// The first `length` bytes of the text are about to be written.
void prepareText(HtmlStruct* document, int length) {
  Memory_Prepare(document, static_cast<int>(offsetof(HtmlStruct, text)) + length);
}

// Members come in heap blocks small enough to be reused by the next page. A page with more
// members than any ordinary one takes the rest in blocks that fill one 2 MB page each: its
// members then cost a few large page faults instead of thousands of small ones.
constexpr int kSmallBlockMembers = 512;
constexpr int kLargeBlocksAfter = 40 * kSmallBlockMembers;
constexpr int kBlockOverhead = 96;  // the allocator's header and guards around a block
constexpr int kLargeBlockMembers = static_cast<int>(
    ((std::size_t{2} << 20) - kBlockOverhead - sizeof(HtmlMemberBlock)) / sizeof(MemberStruct));

MemberStruct* membersOf(HtmlMemberBlock* block) {
  return reinterpret_cast<MemberStruct*>(block + 1);
}

int blockBytes(int capacity) {
  return static_cast<int>(sizeof(HtmlMemberBlock) + sizeof(MemberStruct) * capacity);
}

// Frees every member and empties both lists; the text stays as it is. The blocks go back
// oldest first: the heap then merges them and returns the memory to the system once, where
// newest first would shrink the heap again after every block.
void freeMembers(HtmlStruct* document) {
  HtmlMemberBlock* oldest = nullptr;
  for (HtmlMemberBlock* block = document->memberBlocks; block != nullptr;) {
    HtmlMemberBlock* next = block->next;
    block->next = oldest;
    oldest = block;
    block = next;
  }
  while (oldest != nullptr) {
    HtmlMemberBlock* next = oldest->next;
    void* block = oldest;
    VEK_FREE(&block, blockBytes(oldest->capacity));
    oldest = next;
  }
  document->memberBlocks = nullptr;
  document->head = nullptr;
  document->tail = nullptr;
  document->firstLink = nullptr;
  document->lastLink = nullptr;
}

// Appends a zero-filled member to the page-order list; null when memory runs out.
MemberStruct* appendMember(HtmlStruct* document) {
  HtmlMemberBlock* block = document->memberBlocks;
  if (block == nullptr || block->used == block->capacity) {
    const int before = block == nullptr ? 0 : block->before + block->used;
    const int capacity = before < kLargeBlocksAfter ? kSmallBlockMembers : kLargeBlockMembers;
    block = static_cast<HtmlMemberBlock*>(VEK_ALLOC(blockBytes(capacity)));
    if (block == nullptr) return nullptr;
    block->next = document->memberBlocks;
    block->capacity = capacity;
    block->before = before;
    document->memberBlocks = block;
  }
  MemberStruct* created = &membersOf(block)[block->used++];
  created->tag = kMemberTag;
  if (document->tail == nullptr) {
    document->head = created;
  } else {
    document->tail->next = created;
  }
  document->tail = created;
  return created;
}

void appendLink(HtmlStruct* document, MemberStruct* member) {
  if (document->lastLink == nullptr) {
    document->firstLink = member;
  } else {
    document->lastLink->nextLink = member;
  }
  document->lastLink = member;
}

// Cuts the text in place into members. Every search runs forward from the parse position and
// remembers its answer, so the whole parse is one pass over the text even for pages made only
// of "<" or of unterminated comments.
int tokenise(HtmlStruct* document) {
  SearchMemo nameEnd;     // the last search for a name separator
  SearchMemo commentEnd;  // the last search for "-->"
  char* cursor = document->text;
  for (;;) {
    char* open = findOpen(cursor);
    if (open == nullptr) break;
    *open = 0;  // ends the previous member's buffer
    char* name = open + 1;
    char* separator = findNameEndMemo(name, nameEnd);
    if (separator == nullptr) {
      cursor = name;  // no member; look for the next "<"
      continue;
    }
    char* tagEnd = nullptr;
    char* attributes = separator + 1;
    int skip = 1;
    if (*separator == '>') {
      tagEnd = separator;
      attributes = separator;
    }
    *separator = 0;
    if (name[0] == '!' && name[1] == '-') {
      // Comments end at a "-->" searched from one byte into the attributes; at the end of the
      // text that byte is the zero guard.
      char* hit = findCommentEndMemo(attributes + 1, commentEnd);
      if (hit != nullptr) {
        tagEnd = hit;
        skip = kCommentEndLength;
      }
    }
    if (tagEnd == nullptr) tagEnd = findTagEnd(attributes);
    if (*tagEnd != 0) *tagEnd = 0;  // never write the guard, which is zero already
    char* buffer = tagEnd + skip;

    MemberStruct* member = appendMember(document);
    if (member == nullptr) return 0;
    member->name = name;
    member->attributes = attributes;
    member->buffer = buffer;
    if (Html_LinkAttribute(name) != nullptr) appendLink(document, member);
    cursor = buffer;
  }
  if (document->dumpMembers == 1) Html_DumpMembers(document);
  return 1;
}

}  // namespace

int Html_Create(HtmlStruct** document) {
  VEK_CHECK_POINTER(document);
  *document = nullptr;
  HtmlStruct* created = VEK_NEW(HtmlStruct);
  if (created == nullptr) return 0;
  created->tag = kHtmlTag;
  *document = created;
  return 1;
}

int Html_Delete(HtmlStruct** document) {
  VEK_CHECK_POINTER(document);
  VEK_CHECK_OBJECT(*document, kHtmlTag);
  // No need to zero the text first: the allocator clears or unmaps the whole block.
  freeMembers(*document);
  VEK_DELETE(document);
  return 1;
}

int Html_Clear(HtmlStruct* document) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  freeMembers(document);
  // Bytes past textUsed were never written since the last clear, so they are zero already.
  std::memset(document->text, 0, static_cast<size_t>(document->textUsed));
  document->textUsed = 0;
  return 1;
}

int Html_ParseFile(HtmlStruct* document, const char16_t* path) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(path);
  Html_Clear(document);
  FileStruct* file = nullptr;
  if (!File_Create(&file)) return 0;
  if (!File_Open(file, path, kFileOpenReadBinary)) {
    VEK_MESSAGE("Error: Unable to open html file for reading\n");
    File_Delete(&file);
    return 0;
  }
  Debug_Flush();  // a pipe or a terminal may keep the read waiting: what was printed goes first
  std::int64_t size = 0;
  if (File_GetSizeByPath(path, &size) == 1 && size > 0) {
    prepareText(document, size < kHtmlTextSize ? static_cast<int>(size) : kHtmlTextSize);
  }
  // Mark the whole area before reading: a failed read may still have stored bytes.
  document->textUsed = kHtmlTextSize;
  const int count = readWhole(file, document->text);
  File_Close(file);
  File_Delete(&file);
  if (count < 0) {
    VEK_MESSAGE("Error: Unable to open html file for reading\n");
    Html_Clear(document);
    return 0;
  }
  document->textUsed = count;
  return tokenise(document);
}

int Html_ParseBuffer(HtmlStruct* document, const void* bytes, int count) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  Html_Clear(document);
  if (bytes == nullptr || count < 0) count = 0;
  if (count > kHtmlTextSize) count = kHtmlTextSize;
  if (count > 0) {
    prepareText(document, count);
    std::memcpy(document->text, bytes, static_cast<size_t>(count));
  }
  document->textUsed = count;
  return tokenise(document);
}

int Html_Parse(HtmlStruct* document) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  // The caller may have written anywhere in the text, so the next clear zeroes all of it.
  document->textUsed = kHtmlTextSize;
  return tokenise(document);
}

int Html_AddMember(HtmlStruct* document, MemberStruct** member) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(member);
  *member = appendMember(document);
  return *member != nullptr ? 1 : 0;
}

int Html_SetMemberName(HtmlStruct* /*document*/, MemberStruct* member, char* name) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(name);
  member->name = name;
  return 1;
}

int Html_SetMemberAttributes(HtmlStruct* /*document*/, MemberStruct* member, char* attributes) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(attributes);
  member->attributes = attributes;
  return 1;
}

int Html_SetMemberBuffer(HtmlStruct* /*document*/, MemberStruct* member, char* buffer) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(buffer);
  member->buffer = buffer;
  return 1;
}

int Html_AddLink(HtmlStruct* document, MemberStruct* member) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(member, kMemberTag);
  appendLink(document, member);
  return 1;
}

int Html_DumpMembers(HtmlStruct* document) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  for (MemberStruct* member = document->head; member != nullptr; member = member->next) {
    VEK_MESSAGE("Member [Name %s Attributes %s Buffer %s]\n", member->name, member->attributes,
                member->buffer);
  }
  return 1;
}
