// The string buffer: the sink that copies formatted pieces into a caller's fixed buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "vek-assert/vek-assert.h"
#include "vek-str/vek-str.h"

namespace {
constexpr const char* kModule = "vek-str";

// These checks keep the record plain data, so the value-initialisation in initBuffer clears used,
// truncated and both buffer pointers before any field is set.
static_assert(std::is_standard_layout_v<StringBufferStruct>);
static_assert(std::is_trivially_default_constructible_v<StringBufferStruct>);

// Returns a reference to the pointer field that matches `Ch`, so initBuffer can assign the slot
// and append and finish read the same one; the other width's pointer stays null.
template <class Ch>
Ch*& bufferOf(StringBufferStruct* record) {
  if constexpr (std::is_same_v<Ch, char>) {
    return record->buffer;
  } else {
    return record->bufferW;
  }
}

template <class Ch>
int initBuffer(StringBufferStruct* record, Ch* buffer, int capacity) {
  VEK_CHECK_POINTER(record);
  *record = StringBufferStruct{};
  // The tag is written after the record is cleared; appendBuffer and finishBuffer pass it to
  // VEK_CHECK_OBJECT.
  record->tag = kStringBufferTag;
  bufferOf<Ch>(record) = buffer;
  record->capacity = capacity;
  return 1;
}

template <class Ch>
int appendBuffer(void* context, const void* text, int length, int* taken) {
  auto* record = static_cast<StringBufferStruct*>(context);
  VEK_CHECK_OBJECT(record, kStringBufferTag);
  VEK_CHECK_POINTER(taken);
  *taken = 0;
  // Sticky: once a piece was cut, the text ends there.
  if (record->truncated != 0) return 0;
  if (text == nullptr) return 1;
  const Ch* piece = static_cast<const Ch*>(text);
  if (length < 0) length = static_cast<int>(std::char_traits<Ch>::length(piece));
  if (length == 0) return 1;
  // 64-bit so that a huge length cannot wrap the room test.
  if (static_cast<std::int64_t>(record->used) + length >= record->capacity) {
    record->truncated = kStringTruncated;
    // One slot is always kept for the terminator: with capacity 10, used 7 and a piece of 5, 7 + 5
    // >= 10 marks the record and cuts the piece to 10 - 7 - 1 = 2, leaving used at 9.
    length = record->capacity - record->used - 1;
    // When used is already capacity - 1, or the capacity is 0 or less, nothing is copied and the
    // call reports 0 with *taken 0.
    if (length <= 0) return 0;
  }
  Ch* buffer = bufferOf<Ch>(record);
  // A null buffer only advances `used`, which lets a record measure a formatted length without
  // storing it.
  if (buffer != nullptr) {
    std::memcpy(buffer + record->used, piece, static_cast<std::size_t>(length) * sizeof(Ch));
  }
  // `used` counts characters, but *taken is in bytes, so a wide piece of 3 units reports 6.
  record->used += length;
  *taken = length * static_cast<int>(sizeof(Ch));
  return 1;
}

template <class Ch>
int finishBuffer(StringBufferStruct* record) {
  VEK_CHECK_OBJECT(record, kStringBufferTag);
  Ch* buffer = bufferOf<Ch>(record);
  // A record set up with no room at all has no place for the terminator either.
  if (buffer != nullptr && record->used < record->capacity) buffer[record->used] = 0;
  // The text is terminated even when truncated; the return value alone tells the caller that
  // something was cut.
  return record->truncated == 0 ? 1 : 0;
}
}  // namespace

int StringBuffer_Init(StringBufferStruct* record, char* buffer, int capacity) {
  return initBuffer<char>(record, buffer, capacity);
}

int StringBuffer_Append(void* record, const void* text, int length, int* taken) {
  return appendBuffer<char>(record, text, length, taken);
}

int StringBuffer_Finish(StringBufferStruct* record) {
  return finishBuffer<char>(record);
}

int StringBuffer_InitW(StringBufferStruct* record, char16_t* buffer, int capacity) {
  return initBuffer<char16_t>(record, buffer, capacity);
}

int StringBuffer_AppendW(void* record, const void* text, int length, int* taken) {
  return appendBuffer<char16_t>(record, text, length, taken);
}

int StringBuffer_FinishW(StringBufferStruct* record) {
  return finishBuffer<char16_t>(record);
}
