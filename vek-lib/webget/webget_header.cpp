// The header list: request headers the caller or the transfer sets, and the headers of the
// latest response, each tagged with the phase that set it.
#include "vek-core/vek-core.h"
#include "webget/webget.h"
#include "webget/webget_list.h"

namespace {
constexpr const char* kModule = "webget";

// Request headers the transfer writes itself: how its body ends depends on them.
constexpr const char* kFramingHeaders[] = {"Connection", "Content-Length", "Transfer-Encoding"};

// RFC 9110 token characters: the only bytes a header name may hold.
bool isTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char* p = "!#$%&'*+-.^_`|~"; *p != '\0'; ++p) {
    if (c == static_cast<unsigned char>(*p)) return true;
  }
  return false;
}
}  // namespace

int WebGet_FindHeader(WebGetStruct* transfer, const char* name, HeaderStruct** entry) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(entry);
  *entry = nullptr;
  for (HeaderStruct* h = transfer->headers; h != nullptr; h = h->next) {
    if (String_CompareNoCase(h->name, name) == 1) {
      *entry = h;
      return 1;
    }
  }
  return 0;
}

int WebGet_SetHeader(WebGetStruct* transfer, const char* name, const char* value) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(value);
  // A request header and a response header of one name are two entries: a reply that echoes
  // a header must not take the request's own away from the next request.
  const bool response = transfer->phase == kWebGetPhaseHeader;
  HeaderStruct* entry = transfer->headers;
  while (entry != nullptr && (String_CompareNoCase(entry->name, name) != 1 ||
                              (entry->phase == kWebGetPhaseHeader) != response)) {
    entry = entry->next;
  }
  if (entry != nullptr) {
    VEK_CHECK_OBJECT(entry, kHeaderTag);
  } else {
    entry = VEK_NEW(HeaderStruct);
    entry->tag = kHeaderTag;
    String_CopyN(entry->name, name, kHeaderNameSize);
    entry->next = transfer->headers;
    transfer->headers = entry;
  }
  entry->phase = transfer->phase;
  String_CopyN(entry->value, value, kHeaderValueSize);
  return 1;
}

int WebGet_SetRequestHeader(WebGetStruct* transfer, const char* name, const char* value) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(value);
  const int nameLength = String_Length(name);
  if (nameLength == 0 || nameLength >= kHeaderNameSize ||
      String_Length(value) >= kHeaderValueSize) {
    return 0;
  }
  for (const char* p = name; *p != '\0'; ++p) {
    if (!isTokenByte(static_cast<unsigned char>(*p))) return 0;
  }
  for (const char* p = value; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return 0;
  }
  for (const char* framing : kFramingHeaders) {
    if (String_CompareNoCase(name, framing) == 1) return 0;
  }
  return WebGet_SetHeader(transfer, name, value);
}

int WebGet_PurgeResponseHeaders(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  if (transfer->phase != kWebGetPhaseHeader) return 1;
  HeaderStruct** link = &transfer->headers;
  while (*link != nullptr) {
    HeaderStruct* entry = *link;
    if (entry->phase == kWebGetPhaseHeader) {
      *link = entry->next;
      VEK_DELETE(&entry);
    } else {
      link = &entry->next;
    }
  }
  return 1;
}

int WebGet_FreeHeaders(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  WebGetList_Free(&transfer->headers);
  return 1;
}
