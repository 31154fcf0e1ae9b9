// Fuzz target: a response header block (at most what the header buffer holds) through the
// header tokenizer, the response evaluation of a transfer, the request composed afterwards, and
// the parameter lookup over every stored value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "fuzz_common.h"
#include "internet/internet.h"
#include "webget/webget.h"

namespace {

constexpr int kParameterSizes[] = {1, 4, 2083};
constexpr const char* kParameterNames[] = {"path", "domain", "p"};

std::unique_ptr<char[]> gParameterOut[std::size(kParameterSizes)];
std::unique_ptr<char[]> gRequest;

bool within(const char* p, const char* begin, std::size_t size) {
  return p >= begin && p < begin + size;
}

// Lines handed out lie in the copy, end inside it, and there are never more than bytes.
void tokenize(const char* text) {
  HeaderTokenizerStruct* tokenizer = nullptr;
  FUZZ_CHECK(HeaderTokenizer_Create(&tokenizer) == 1);
  FUZZ_CHECK(HeaderTokenizer_SetText(tokenizer, text) == 1);
  const std::size_t size = static_cast<std::size_t>(tokenizer->size);
  FUZZ_CHECK(size == std::strlen(text) + 1);
  const char* copy = tokenizer->text;
  const char* name = nullptr;
  const char* value = nullptr;
  std::size_t lines = 0;
  for (int more = HeaderTokenizer_GetFirst(tokenizer, &name, &value); more == 1;
       more = HeaderTokenizer_GetNext(tokenizer, &name, &value)) {
    FUZZ_CHECK(++lines <= size);
    FUZZ_CHECK(name != nullptr && value != nullptr);
    FUZZ_CHECK(name[0] == 0 || within(name, copy, size));
    FUZZ_CHECK(within(value, copy, size));
    FUZZ_CHECK(std::memchr(value, 0, copy + size - value) != nullptr);
    FUZZ_CHECK(tokenizer->cursor >= copy && tokenizer->cursor <= copy + size);
  }
  FUZZ_CHECK(name == nullptr && value == nullptr);
  // A second text replaces the first copy.
  FUZZ_CHECK(HeaderTokenizer_SetText(tokenizer, text) == 1);
  FUZZ_CHECK(HeaderTokenizer_Delete(&tokenizer) == 1 && tokenizer == nullptr);
}

void lookUpParameters(const char* text) {
  for (const char* name : kParameterNames) {
    for (std::size_t k = 0; k < std::size(kParameterSizes); ++k) {
      char* out = gParameterOut[k].get();
      out[0] = 'x';
      const int found = Internet_GetParameterValue(text, name, out, kParameterSizes[k]);
      FUZZ_CHECK(FuzzTerminatedWithin(out, static_cast<std::size_t>(kParameterSizes[k])));
      if (found != 1) FUZZ_CHECK(out[0] == 0);
    }
  }
}

bool hasLineBreak(const char* text) {
  return std::strpbrk(text, "\r\n") != nullptr;
}

// Counts the list entries and checks each field ends inside its array.
int checkLists(WebGetStruct* t) {
  int entries = 0;
  for (HeaderStruct* h = t->headers; h != nullptr; h = h->next, ++entries) {
    FUZZ_CHECK(h->tag == kHeaderTag);
    FUZZ_CHECK(FuzzTerminatedWithin(h->name, sizeof h->name));
    FUZZ_CHECK(FuzzTerminatedWithin(h->value, sizeof h->value));
    FUZZ_CHECK(!hasLineBreak(h->value));
    lookUpParameters(h->value);
  }
  for (CookieStruct* c = t->cookies; c != nullptr; c = c->next, ++entries) {
    FUZZ_CHECK(c->tag == kCookieTag);
    FUZZ_CHECK(FuzzTerminatedWithin(c->name, sizeof c->name));
    FUZZ_CHECK(FuzzTerminatedWithin(c->value, sizeof c->value));
    FUZZ_CHECK(FuzzTerminatedWithin(c->domain, sizeof c->domain));
    FUZZ_CHECK(FuzzTerminatedWithin(c->path, sizeof c->path));
    FUZZ_CHECK(!hasLineBreak(c->name) && !hasLineBreak(c->value));
  }
  return entries;
}

// A composed request is whole: every line ends in CR LF and no bare CR or LF splits one.
void checkRequest(WebGetStruct* t) {
  char* request = gRequest.get();
  const int composed = WebGet_ComposeRequest(t, request, kWebGetRequestSize);
  FUZZ_CHECK(FuzzTerminatedWithin(request, kWebGetRequestSize));
  if (composed != 1) {
    FUZZ_CHECK(request[0] == 0);
    return;
  }
  const std::size_t length = std::strlen(request);
  FUZZ_CHECK(length >= 4 && std::memcmp(request + length - 4, "\r\n\r\n", 4) == 0);
  for (std::size_t i = 0; i < length; ++i) {
    if (request[i] == '\r') FUZZ_CHECK(request[i + 1] == '\n');
    if (request[i] == '\n') FUZZ_CHECK(i > 0 && request[i - 1] == '\r');
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  for (std::size_t k = 0; k < std::size(kParameterSizes); ++k) {
    gParameterOut[k] = FuzzExactBuffer<char>(static_cast<std::size_t>(kParameterSizes[k]));
  }
  gRequest = FuzzExactBuffer<char>(kWebGetRequestSize);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(kWebGetHeaderMaximum)) return -1;  // never received whole
  FuzzBlockCheck blocks;
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a NUL as well

  tokenize(text.c_str());
  lookUpParameters(text.c_str());

  WebGetStruct* t = nullptr;
  FUZZ_CHECK(WebGet_Create(&t) == 1);
  WebGet_SetUrl(t, "http://www.example.com:8080/dir/page.html?q=1#top");
  WebGet_SetPhase(t, kWebGetPhaseHeader);
  WebGet_ParseResponseHeader(t, text.c_str());
  FUZZ_CHECK(FuzzTerminatedWithin(t->attempt.reason, sizeof t->attempt.reason));
  FUZZ_CHECK(FuzzTerminatedWithin(t->attempt.location, sizeof t->attempt.location));
  const int entries = checkLists(t);
  checkRequest(t);
  WebGet_DumpStatus(t);

  // The same response again, as after a redirect to the same place: the response headers of
  // the first are purged, the cookies replaced, so the lists keep their length.
  WebGet_ParseResponseHeader(t, text.c_str());
  FUZZ_CHECK(checkLists(t) == entries);
  FUZZ_CHECK(WebGet_Delete(&t) == 1 && t == nullptr);
  return 0;
}
