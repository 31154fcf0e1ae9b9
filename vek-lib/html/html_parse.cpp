// html: the document object, its members and link list, loading a page, and the tokeniser.
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "file/file.h"
#include "html/html.h"
#include "html/html_grammar.h"
#include "platform/platform_core.h"
#include "platform/platform_text.h"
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

// The next "<" at or after `p`, or null at the NUL that ends the text; sixteen bytes at a time
// (the text is followed by readable bytes past its NUL, see skipUntil).
char* findOpen(char* p) {
  for (;;) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('<')),
                                     _mm_cmpeq_epi8(block, _mm_setzero_si128()));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) {
      char* at = p + __builtin_ctz(mask);
      return *at == '<' ? at : nullptr;
    }
    p += 16;
  }
}

bool isAsciiLetter(char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

// The next "<" at or after `p` that begins a tag: one followed by an ASCII letter, "/", "!" or
// "?". Any other "<" is text. Null at the end of the text.
char* findTagOpen(char* p) {
  for (;;) {
    p = findOpen(p);
    if (p == nullptr) return nullptr;
    const char next = p[1];
    if (isAsciiLetter(next) || next == '/' || next == '!' || next == '?') return p;
    ++p;
  }
}

// The end of a tag name: the first white space or ">", or the NUL that ends the text.
char* findNameEnd(char* p) {
  using namespace html_grammar;
  return const_cast<char*>(skipUntil<kSpace | kClose | kEnd>(p));
}

// The end of a tag whose attributes start at `p`: its ">", or the NUL that ends the text.
char* findTagEnd(char* p) {
  return const_cast<char*>(html_grammar::walkAttributes(p, html_grammar::EndOnly{}));
}

// Every comment member shares this name: the comment's text starts right behind "<!--", where
// no byte is free to end a name written in place.
char kCommentName[] = "!--";
constexpr char kCommentEnd[] = "-->";
constexpr int kCommentEndLength = 3;

// True when the text at `p` is the lower-case word `word`, ASCII letters folded.
bool startsFolded(const char* p, std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((p[i] | 0x20) != word[i]) return false;  // exact for letters; a NUL never matches
  }
  return true;
}

// The raw text element a start tag named `name` (of `length` bytes) opens (the elements whose
// content is text up to their end tag, whatever it holds), or an empty view. Asked of every
// tag, so the length and the first byte turn most names away.
std::string_view rawTextName(const char* name, std::size_t length) {
  std::string_view candidates[2];
  switch (length) {
    case 3:
      candidates[0] = "xmp";
      break;
    case 5:
      candidates[0] = "style", candidates[1] = "title";
      break;
    case 6:
      candidates[0] = "script", candidates[1] = "iframe";
      break;
    case 7:
      candidates[0] = "noembed";
      break;
    case 8:
      candidates[0] = "textarea", candidates[1] = "noframes";
      break;
    default:
      return {};
  }
  const char first = static_cast<char>(name[0] | 0x20);
  for (std::string_view raw : candidates) {
    if (!raw.empty() && raw[0] == first && startsFolded(name, raw)) return raw;
  }
  return {};
}

// The "<" of the first "</" + `raw` (ASCII letters folded) + white space, "/" or ">" at or after
// `p`, or null when the text has none.
char* findRawTextEnd(char* p, std::string_view raw) {
  for (;;) {
    p = std::strchr(p, '<');
    if (p == nullptr) return nullptr;
    if (p[1] == '/' && startsFolded(p + 2, raw)) {
      const char after = p[2 + raw.size()];
      if (html_grammar::isSpace(after) || after == '/' || after == '>') return p;
    }
    ++p;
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
constexpr int kLargeBlockMembers =
    static_cast<int>(((std::size_t{2} << 20) - kMemoryBlockOverhead - sizeof(HtmlMemberBlock)) /
                     sizeof(MemberStruct));

MemberStruct* membersOf(HtmlMemberBlock* block) {
  return reinterpret_cast<MemberStruct*>(block + 1);
}

int blockBytes(int capacity) {
  return static_cast<int>(sizeof(HtmlMemberBlock) + sizeof(MemberStruct) * capacity);
}

// Frees a chain of blocks. They go back oldest first: the heap then merges them and returns the
// memory to the system once, where newest first would shrink the heap again after every block.
void freeBlocks(HtmlMemberBlock* newest) {
  HtmlMemberBlock* oldest = nullptr;
  for (HtmlMemberBlock* block = newest; block != nullptr;) {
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
}

// Ends every member and empties both lists; the text stays as it is. The small blocks are kept
// for the next page (a run over many pages then takes no heap call and touches no new memory for
// its members); the large ones of an exceptional page go back to the system.
void freeMembers(HtmlStruct* document) {
  HtmlMemberBlock* large = nullptr;
  for (HtmlMemberBlock* block = document->memberBlocks; block != nullptr;) {
    HtmlMemberBlock* next = block->next;
    HtmlMemberBlock*& chain = block->capacity == kSmallBlockMembers ? document->spareBlocks : large;
    block->next = chain;
    chain = block;
    block = next;
  }
  freeBlocks(large);
  document->memberBlocks = nullptr;
  document->head = nullptr;
  document->tail = nullptr;
  document->firstLink = nullptr;
  document->lastLink = nullptr;
}

// Appends a zero-filled member to the page-order list; cannot fail.
MemberStruct* appendMember(HtmlStruct* document) {
  HtmlMemberBlock* block = document->memberBlocks;
  if (block == nullptr || block->used == block->capacity) {
    const int before = block == nullptr ? 0 : block->before + block->used;
    const int capacity = before < kLargeBlocksAfter ? kSmallBlockMembers : kLargeBlockMembers;
    if (capacity == kSmallBlockMembers && document->spareBlocks != nullptr) {
      block = document->spareBlocks;
      document->spareBlocks = block->next;
    } else {
      block = static_cast<HtmlMemberBlock*>(VEK_ALLOC(blockBytes(capacity)));
    }
    block->next = document->memberBlocks;
    block->used = 0;
    block->capacity = capacity;
    block->before = before;
    document->memberBlocks = block;
  }
  MemberStruct* created = &membersOf(block)[block->used++];
  *created = MemberStruct{};  // a kept block still holds the last page's members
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

MemberStruct* addMember(HtmlStruct* document, char* name, char* attributes, char* buffer) {
  MemberStruct* member = appendMember(document);
  member->name = name;
  member->attributes = attributes;
  member->buffer = buffer;
  return member;
}

// Cuts the text in place into members. Every search runs forward from the parse position and
// either finds its byte or ends the parse (an unclosed comment, raw text element, quote or tag
// runs to the end of the text), so the whole parse is one pass even on hostile pages.
void tokenise(HtmlStruct* document) {
  char* cursor = document->text;
  for (;;) {
    char* open = findTagOpen(cursor);
    if (open == nullptr) break;
    *open = 0;  // ends the previous member's buffer
    char* name = open + 1;
    if (name[0] == '!' && name[1] == '-' && name[2] == '-') {
      // The comment ends at the first "-->" after the "<!", so "<!-->" is already whole.
      char* close = std::strstr(name + 1, kCommentEnd);
      char* text = name + 3;
      if (close == nullptr) {
        addMember(document, kCommentName, text, text + std::strlen(text));
        break;
      }
      *close = 0;
      addMember(document, kCommentName, close < text ? close : text, close + kCommentEndLength);
      cursor = close + kCommentEndLength;
      continue;
    }
    char* separator = findNameEnd(name);
    if (*separator == 0) break;  // a tag cut by the end of the text is no member
    char* attributes = separator;
    char* tagEnd = separator;
    if (*separator != '>') {
      attributes = separator + 1;
      tagEnd = findTagEnd(attributes);
      if (*tagEnd == 0) break;
    }
    const std::size_t nameLength = static_cast<std::size_t>(separator - name);
    *separator = 0;
    *tagEnd = 0;
    char* buffer = tagEnd + 1;
    MemberStruct* member = addMember(document, name, attributes, buffer);
    if (html_grammar::linkAttribute(name) != nullptr) appendLink(document, member);
    cursor = buffer;
    const std::string_view raw = rawTextName(name, nameLength);
    if (!raw.empty()) {
      cursor = findRawTextEnd(buffer, raw);
      if (cursor == nullptr) break;  // the content runs to the end of the text
    }
  }
  if (document->dumpMembers == 1) Html_DumpMembers(document);
}

// A page that starts with a UTF-16 byte-order mark becomes UTF-8 (without the mark) in place of
// its bytes; a unit that cannot be converted becomes U+FFFD. The result is longer than the bytes
// read by half at most, which the text's capacity allows for. The new length.
int convertUtf16(HtmlStruct* document, int count) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(document->text);
  if (count < 2) return count;
  const char* charset = nullptr;
  if (bytes[0] == 0xFF && bytes[1] == 0xFE) charset = "UTF-16LE";
  if (bytes[0] == 0xFE && bytes[1] == 0xFF) charset = "UTF-16BE";
  if (charset == nullptr) return count;
  document->markedEncoding = kHtmlEncodingUtf8;  // what the text is from here on
  const int unitBytes = count - 2;
  void* units = VEK_ALLOC(unitBytes > 0 ? unitBytes : 1);
  std::memcpy(units, document->text + 2, static_cast<std::size_t>(unitBytes));
  prepareText(document, kHtmlTextCapacity);
  std::size_t written = 0;
  Platform_ConvertToUtf8(charset, units, static_cast<std::size_t>(unitBytes), document->text,
                         kHtmlTextCapacity, &written);
  VEK_FREE(&units, unitBytes > 0 ? unitBytes : 1);
  const int length = static_cast<int>(written);
  if (length < count) {
    std::memset(document->text + length, 0, static_cast<std::size_t>(count - length));
  }
  return length;
}

// Ends a load of `count` bytes into the text: converts a UTF-16 page, reads NUL bytes inside the
// page as blanks (so that nothing after one is lost) and tokenises.
void finishLoad(HtmlStruct* document, int count) {
  document->textUsed = count;
  const int length = convertUtf16(document, count);
  if (length > count) document->textUsed = length;
  char* const end = document->text + length;
  for (char* p = document->text;
       (p = static_cast<char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)))) != nullptr;) {
    *p++ = ' ';
  }
  tokenise(document);
}

// Zeroes the text. Bytes past textUsed were never written since the last clear, so they are
// zero already.
void clearText(HtmlStruct* document) {
  std::memset(document->text, 0, static_cast<size_t>(document->textUsed));
  document->textUsed = 0;
}

// Html_Clear for a load, which writes the new page over the old one: the members go (the small
// blocks are kept for the new page's members) but the text stays as it is. The leading bytes the
// old page may have written, for endText.
int clearForLoad(HtmlStruct* document) {
  freeMembers(document);
  document->markedEncoding = kHtmlEncodingNone;
  document->transportEncoding = kHtmlEncodingNone;
  return document->textUsed;
}

// The new page's `count` bytes are in place: zeroes what is left of the old page behind them,
// so the text is the new page followed by zero bytes, as after a clear. A run over many pages
// then clears only what one page leaves behind the next.
void endText(HtmlStruct* document, int count, int previous) {
  if (previous > count) {
    std::memset(document->text + count, 0, static_cast<size_t>(previous - count));
  }
  document->textUsed = count;
}

}  // namespace

int Html_Create(HtmlStruct** document) {
  VEK_CHECK_POINTER(document);
  *document = nullptr;
  HtmlStruct* created = VEK_NEW(HtmlStruct);
  created->tag = kHtmlTag;
  *document = created;
  return 1;
}

int Html_Delete(HtmlStruct** document) {
  VEK_CHECK_POINTER(document);
  VEK_CHECK_OBJECT(*document, kHtmlTag);
  // No need to zero the text first: the allocator clears or unmaps the whole block.
  freeMembers(*document);
  freeBlocks((*document)->spareBlocks);
  VEK_DELETE(document);
  return 1;
}

int Html_Clear(HtmlStruct* document) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  clearForLoad(document);
  clearText(document);
  freeBlocks(document->spareBlocks);
  document->spareBlocks = nullptr;
  return 1;
}

int Html_LoadFile(HtmlStruct* document, const char16_t* path, int* error) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(path);
  VEK_CHECK_POINTER(error);
  *error = 0;
  const int previous = clearForLoad(document);
  FileStruct* file = nullptr;
  File_Create(&file);
  if (!File_Open(file, path, kFileOpenReadBinary)) {
    *error = Platform_GetLastError();
    File_Delete(&file);
    clearText(document);
    return 0;
  }
  Debug_Flush();  // a pipe or a terminal may keep the read waiting: what was printed goes first
  std::int64_t size = 0;
  if (File_GetSizeByPath(path, &size) == 1 && size > 0) {
    prepareText(document, size < kHtmlTextSize ? static_cast<int>(size) : kHtmlTextSize);
  }
  // Mark the whole area before reading: a failed read may still have stored bytes.
  document->textUsed = previous > kHtmlTextSize ? previous : kHtmlTextSize;
  const int count = readWhole(file, document->text);
  if (count < 0) *error = Platform_GetLastError();
  File_Close(file);
  File_Delete(&file);
  if (count < 0) {
    clearText(document);
    return 0;
  }
  endText(document, count, previous);
  finishLoad(document, count);
  return 1;
}

int Html_ParseFile(HtmlStruct* document, const char16_t* path) {
  int error = 0;
  if (Html_LoadFile(document, path, &error) == 1) return 1;
  VEK_MESSAGE("Error: Unable to open html file for reading\n");
  return 0;
}

int Html_ParseBuffer(HtmlStruct* document, const void* bytes, int count) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  const int previous = clearForLoad(document);
  if (bytes == nullptr || count < 0) count = 0;
  if (count > kHtmlTextSize) count = kHtmlTextSize;
  if (count > 0) {
    prepareText(document, count);
    std::memcpy(document->text, bytes, static_cast<size_t>(count));
  }
  endText(document, count, previous);
  finishLoad(document, count);
  return 1;
}

int Html_Parse(HtmlStruct* document) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  // The caller may have written anywhere in the text, so the next clear zeroes all of it.
  document->textUsed = kHtmlTextCapacity;
  tokenise(document);
  return 1;
}

int Html_AddMember(HtmlStruct* document, MemberStruct** member) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(member);
  *member = appendMember(document);
  return 1;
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
