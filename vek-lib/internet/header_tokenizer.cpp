// header_tokenizer.cpp: an HTTP header block handed out line by line, split in place.
#include <cstddef>

#include "internet/internet.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {

constexpr const char* kModule = "internet";

constexpr char kEmptyName[] = "";

bool isLineBreak(const char* at) {
  return at[0] == '\r' && at[1] == '\n';
}

// The first CR LF pair at or after `from`, or null.
char* findLineBreak(char* from) {
  for (; *from != '\0'; ++from) {
    if (isLineBreak(from)) return from;
  }
  return nullptr;
}

void freeCopy(HeaderTokenizerStruct* tokenizer) {
  if (tokenizer->size > 0) {
    void* block = tokenizer->text;
    VEK_FREE(&block, tokenizer->size);
  }
  tokenizer->text = nullptr;
  tokenizer->cursor = nullptr;
  tokenizer->size = 0;
}

}  // namespace

int HeaderTokenizer_Create(HeaderTokenizerStruct** tokenizer) {
  VEK_CHECK_POINTER(tokenizer);
  *tokenizer = VEK_NEW(HeaderTokenizerStruct);
  (*tokenizer)->tag = kHeaderTokenizerTag;
  return 1;
}

int HeaderTokenizer_Delete(HeaderTokenizerStruct** tokenizer) {
  VEK_CHECK_POINTER(tokenizer);
  VEK_CHECK_OBJECT(*tokenizer, kHeaderTokenizerTag);
  freeCopy(*tokenizer);
  return VEK_DELETE(tokenizer);
}

int HeaderTokenizer_SetText(HeaderTokenizerStruct* tokenizer, const char* text) {
  VEK_CHECK_OBJECT(tokenizer, kHeaderTokenizerTag);
  VEK_CHECK_POINTER(text);
  // The cursor goes with the old copy: GetNext before the next GetFirst finds no line.
  freeCopy(tokenizer);
  const int length = String_Length(text);
  if (length < 0 || length == 0x7FFFFFFF) return 0;
  char* copy = static_cast<char*>(VEK_ALLOC(length + 1));
  for (int i = 0; i <= length; ++i) copy[i] = text[i];
  tokenizer->text = copy;
  tokenizer->size = length + 1;
  return 1;
}

int HeaderTokenizer_GetFirst(HeaderTokenizerStruct* tokenizer, const char** name,
                             const char** value) {
  VEK_CHECK_OBJECT(tokenizer, kHeaderTokenizerTag);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(value);
  *name = nullptr;
  *value = nullptr;
  tokenizer->cursor = tokenizer->text;
  return HeaderTokenizer_GetNext(tokenizer, name, value);
}

int HeaderTokenizer_GetNext(HeaderTokenizerStruct* tokenizer, const char** name,
                            const char** value) {
  VEK_CHECK_OBJECT(tokenizer, kHeaderTokenizerTag);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(value);
  *name = nullptr;
  *value = nullptr;
  char* cursor = tokenizer->cursor;
  if (cursor == nullptr || *cursor == '\0') return 0;
  char* start = cursor;  // the name, past leading blanks
  while (*start == ' ') ++start;

  char* lineEnd = findLineBreak(cursor);  // first byte of the CR LF that ends the line, or null
  if (lineEnd == cursor) {
    tokenizer->cursor = cursor + 2;  // past the empty line: the body, if any, follows
    return 0;
  }
  // A break followed by a blank or a tab folds the next line into this one.
  while (lineEnd != nullptr && (lineEnd[2] == ' ' || lineEnd[2] == '\t')) {
    lineEnd = findLineBreak(lineEnd + 2);
  }
  char* textEnd = lineEnd != nullptr ? lineEnd : start + String_Length(start);

  char* colon = start;
  while (colon < textEnd && *colon != ':') ++colon;
  if (colon < textEnd) {
    *colon = '\0';
    char* valueStart = colon + 1;
    while (*valueStart == ' ') ++valueStart;
    *name = start;
    *value = valueStart;
  } else {
    *name = kEmptyName;
    *value = start;
  }
  *textEnd = '\0';  // harmless on the terminator when the line ran to the end
  tokenizer->cursor = lineEnd != nullptr ? lineEnd + 2 : textEnd;
  return 1;
}
