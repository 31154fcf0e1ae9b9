// The whole command line as one wide text, and its grammar: tokens, switches and values.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform_core.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "vek-core";

// The wide form of the platform's line, converted once per line the platform hands out.
std::atomic_flag gLineBusy = ATOMIC_FLAG_INIT;
const char* gLineSource = nullptr;  // the platform text gLine was made from
char16_t* gLine = nullptr;

char16_t* toWide(const char* text) {
  std::size_t length = std::strlen(text);
  auto* wide = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
  if (wide == nullptr) return nullptr;
  if (String_Utf8ToWide(wide, text, static_cast<int>(length + 1)) != 1) {
    // Not UTF-8: keep ASCII, mark every other byte, so the grammar still sees every blank.
    for (std::size_t i = 0; i <= length; ++i) {
      auto byte = static_cast<unsigned char>(text[i]);
      wide[i] = byte < 0x80 ? byte : u'\uFFFD';
    }
  }
  return wide;
}

// Exact comparison of the token [begin, end) with `name`, ASCII letters without case.
bool tokenIs(const char16_t* begin, const char16_t* end, const char16_t* name) {
  return Ascii_EqualNoCase(std::u16string_view(begin, static_cast<std::size_t>(end - begin)),
                           std::u16string_view(name));
}

// The end of a token that starts at `c` and ends at `delimiter`. Inside double quotes a quote
// written as backslash + quote belongs to the token, so an argument holding both blanks and
// quotes stays one token.
const char16_t* tokenEnd(const char16_t* c, char16_t delimiter) {
  const char16_t* start = c;
  for (; *c != u'\0'; ++c) {
    if (*c != delimiter) continue;
    if (delimiter == u'"' && c != start && c[-1] == u'\\') continue;
    break;
  }
  return c;
}
}  // namespace

void CommandLine_SetArguments(int count, const char* const* arguments) {
  Platform_SetArguments(count, arguments);
}

int CommandLine_Get(const char16_t** line) {
  VEK_CHECK_POINTER(line);
  *line = nullptr;
  const char* source = Platform_GetCommandLine();
  if (source == nullptr) return 0;
  while (gLineBusy.test_and_set(std::memory_order_acquire)) {
  }
  if (source != gLineSource || gLine == nullptr) {
    char16_t* wide = toWide(source);
    if (wide != nullptr) {
      std::free(gLine);
      gLine = wide;
      gLineSource = source;
    }
  }
  *line = source == gLineSource ? gLine : nullptr;
  gLineBusy.clear(std::memory_order_release);
  return *line != nullptr ? 1 : 0;
}

int CommandLine_NextToken(const char16_t* line, const char16_t** cursor, const char16_t** end) {
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(cursor);
  VEK_CHECK_POINTER(end);
  const char16_t* c = *cursor;
  if (c == nullptr) return 0;
  *end = nullptr;
  while (*c == u' ' || *c == u'"') ++c;
  *cursor = c;
  if (*c == u'\0') return 0;
  char16_t delimiter = c != line ? c[-1] : u' ';
  // Only the hyphen marks an option here (once or twice): a slash starts every absolute path.
  if (*c == u'-') {
    ++c;
    if (*c == u'-') ++c;
  }
  *cursor = c;
  if (*c == u'\0') return 0;
  *end = tokenEnd(c, delimiter);
  return 1;
}

int CommandLine_CountTokens(const char16_t* line, int* count) {
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(count);
  *count = 0;
  const char16_t* cursor = line;
  const char16_t* end = nullptr;
  while (CommandLine_NextToken(line, &cursor, &end) == 1) {
    ++*count;
    cursor = end;
  }
  return 1;
}

int CommandLine_HasSwitch(const char16_t* line, const char16_t* name) {
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(name);
  const char16_t* cursor = line;
  const char16_t* end = nullptr;
  while (CommandLine_NextToken(line, &cursor, &end) == 1) {
    if (tokenIs(cursor, end, name)) return 1;
    cursor = end;
  }
  return 0;
}

int CommandLine_GetValue(const char16_t* line, const char16_t* name, char16_t* buffer,
                         int capacity) {
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(buffer);
  const char16_t* cursor = line;
  const char16_t* end = nullptr;
  bool matched = false;
  while (CommandLine_NextToken(line, &cursor, &end) == 1) {
    if (!matched) {
      matched = tokenIs(cursor, end, name);
      cursor = end;
      continue;
    }
    // The next token decides: an option (its prefix was removed) or a text that does not fit
    // with its terminator is no value.
    long length = end - cursor;
    if (length >= capacity || cursor[-1] == u'-') return 0;
    char16_t* out = buffer;
    for (const char16_t* c = cursor; c != end; ++c) {
      if (*c == u'\\' && c + 1 != end && c[1] == u'"') continue;  // \" stands for "
      *out++ = *c;
    }
    *out = u'\0';
    return 1;
  }
  return 0;
}

int CommandLine_FindUnknownOption(const char16_t* line, const CommandLineWord* words, int count,
                                  char16_t* unknown, int capacity) {
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(unknown);
  if (count > 0) VEK_CHECK_POINTER(words);
  if (capacity > 0) unknown[0] = u'\0';
  const char16_t* cursor = line;
  const char16_t* end = nullptr;
  bool program = true;     // the first token names the program
  bool valueNext = false;  // the token before takes a value
  while (CommandLine_NextToken(line, &cursor, &end) == 1) {
    const char16_t* token = cursor;
    cursor = end;
    if (program) {
      program = false;
      continue;
    }
    const bool option = token[-1] == u'-';  // the program's token lies before it
    const bool isValue = valueNext;
    valueNext = false;
    if (!option) continue;
    int known = -1;  // 1 takes a value, 0 a switch
    for (int i = 0; i < count && known < 0; ++i) {
      if (tokenIs(token, end, words[i].word)) known = words[i].takesValue == 1 ? 1 : 0;
    }
    if (known < 0 && Debug_IsSwitch(token, static_cast<int>(end - token)) == 1) known = 0;
    if (known >= 0) {
      valueNext = known == 1;
      continue;
    }
    if (isValue) continue;  // "-timeout -5": a bad value is its option's error
    const char16_t* typed = token;
    for (int hyphens = 0; hyphens < 2 && typed[-1] == u'-'; ++hyphens) --typed;
    int length = 0;
    for (const char16_t* c = typed; c != end && length < capacity - 1; ++c) unknown[length++] = *c;
    if (capacity > 0) unknown[length] = u'\0';
    return 1;
  }
  return 0;
}
