// Readers of the typed argument carrier: each takes the next argument at the width asked for.
#include <cstdint>

#include "vek-str/vek-str.h"

namespace {
// The next argument, or null when the list is absent or exhausted (so it reads as 0 or null).
const FormatArg* takeArg(FormatArgList* list) {
  if (list == nullptr || list->args == nullptr) return nullptr;
  if (list->next < 0 || list->next >= list->count) return nullptr;
  return &list->args[list->next++];
}

std::uint64_t addressOf(const FormatArg& arg) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(arg.pointer));
}
}  // namespace

std::int32_t FormatArgs_NextInt32(FormatArgList* list) {
  return static_cast<std::int32_t>(FormatArgs_NextInt64(list));
}

std::int64_t FormatArgs_NextInt64(FormatArgList* list) {
  const FormatArg* arg = takeArg(list);
  if (arg == nullptr) return 0;
  switch (arg->kind) {
    case FormatArgKind::kSigned:
    case FormatArgKind::kUnsigned:
      return arg->integer;
    case FormatArgKind::kText:
    case FormatArgKind::kWideText:
    case FormatArgKind::kPointer:
      return static_cast<std::int64_t>(addressOf(*arg));
    default:
      // A double asked for as an integer reads as 0, never as its bit pattern.
      return 0;
  }
}

std::uint64_t FormatArgs_NextPointer(FormatArgList* list) {
  return static_cast<std::uint64_t>(FormatArgs_NextInt64(list));
}

double FormatArgs_NextDouble(FormatArgList* list) {
  const FormatArg* arg = takeArg(list);
  if (arg == nullptr) return 0.0;
  switch (arg->kind) {
    case FormatArgKind::kDouble:
      return arg->real;
    case FormatArgKind::kSigned:
      return static_cast<double>(arg->integer);
    case FormatArgKind::kUnsigned:
      return static_cast<double>(static_cast<std::uint64_t>(arg->integer));
    default:
      return 0.0;
  }
}

const char* FormatArgs_NextText(FormatArgList* list) {
  const FormatArg* arg = takeArg(list);
  if (arg == nullptr || arg->kind != FormatArgKind::kText) return nullptr;
  return arg->text;
}

const char16_t* FormatArgs_NextWideText(FormatArgList* list) {
  const FormatArg* arg = takeArg(list);
  if (arg == nullptr || arg->kind != FormatArgKind::kWideText) return nullptr;
  return arg->wide;
}
