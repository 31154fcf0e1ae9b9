// Fuzz target: a whole HTTP transfer against the scripted peer. The input is five option bytes
// and then the server's responses, one per connection, separated by "\x01NEXT\x01"; the peer
// hands them out in reads of 1 to N bytes and closes once one is used up. The phase machine
// must come to rest in Idle within a bounded number of steps and socket calls, every socket
// must be closed after the delete, and every request sent must be whole.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "scripted_peer.h"
#include "webget/webget.h"

namespace {

constexpr std::string_view kSeparator = "\x01NEXT\x01";
constexpr std::size_t kOptionBytes = 5;
constexpr int kMaxProcessCalls = 8;     // after an error: Cleanup, Done, Idle
constexpr int kMaxPhaseChanges = 1024;  // 21 attempts of about ten phases each, and retries

// Option bits of the first byte.
constexpr std::uint8_t kKeepAlive = 0x01;
constexpr std::uint8_t kHead = 0x02;
constexpr std::uint8_t kNoCookies = 0x04;
constexpr std::uint8_t kCredentials = 0x08;
constexpr std::uint8_t kCap = 0x10;
constexpr std::uint8_t kOutputFile = 0x20;
constexpr std::uint8_t kRetry = 0x40;
constexpr std::uint8_t kResume = 0x80;

char16_t gOutputPath[64];
char gOutputPathNarrow[64];

int countPhase(WebGetStruct* /*transfer*/, void* user, int /*phase*/) {
  int* changes = static_cast<int*>(user);
  FUZZ_CHECK(++*changes <= kMaxPhaseChanges);
  return 1;
}

int checkRedirect(WebGetStruct* /*transfer*/, void* /*user*/, const char* url) {
  FUZZ_CHECK(FuzzTerminatedWithin(url, kUrlTextSize));
  return 1;
}

// Drives one retrieval until the machine rests in Idle, as a caller would, and checks what it
// leaves behind.
void retrieve(WebGetStruct* t, const ScriptedPeerScript& script, unsigned cap, bool memoryMode,
              int* phaseChanges) {
  *phaseChanges = 0;
  int done = 0;
  for (int calls = 0; calls < kMaxProcessCalls && t->phase != kWebGetPhaseIdle; ++calls) {
    WebGet_Process(t, &done);
  }
  FUZZ_CHECK(t->phase == kWebGetPhaseIdle);
  if (done == 1) FUZZ_CHECK(t->attempt.error == kWebGetErrorNone);
  if (t->attempt.error == kWebGetErrorNone) FUZZ_CHECK(done == 1);

  const char* bytes = nullptr;
  int length = -1;
  WebGet_GetBuffer(t, &bytes, &length);
  FUZZ_CHECK(length >= 0 && static_cast<unsigned>(length) <= t->bufferSize);
  if (cap != 0 && memoryMode) FUZZ_CHECK(static_cast<unsigned>(length) <= cap);
  // A body held in memory as it came is bytes one response carried, in their order.
  if (done == 1 && memoryMode && length > 0 && t->attempt.chunkedBody == 0 &&
      t->attempt.contentCoding == kCodingIdentity) {
    const std::string_view body(bytes, static_cast<std::size_t>(length));
    bool found = false;
    for (const std::string& response : script.responses) {
      found = found || response.find(body) != std::string::npos;
    }
    FUZZ_CHECK(found);
  }
  FUZZ_CHECK(t->attempt.headerLength <= static_cast<unsigned>(kWebGetHeaderMaximum));
  FUZZ_CHECK(t->attempt.headerLength < t->headerSize);
  const char* text = nullptr;
  FUZZ_CHECK(WebGet_GetErrorText(t, &text) == 1 && text != nullptr);
  FUZZ_CHECK(FuzzTerminatedWithin(t->attempt.reason, sizeof t->attempt.reason));
  FUZZ_CHECK(FuzzTerminatedWithin(t->attempt.location, sizeof t->attempt.location));
}

std::vector<std::string> splitResponses(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> responses;
  const std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = rest.find(kSeparator, start);
    responses.emplace_back(rest.substr(start, at == rest.npos ? rest.npos : at - start));
    if (at == rest.npos) break;
    start = at + kSeparator.size();
  }
  return responses;
}

// What a connection carried from the client: whole requests, each a request line, header
// lines ending in CR LF and the blank line, with no bare CR or LF anywhere.
void checkRequests(const std::string& sent, int method) {
  std::size_t at = 0;
  while (at < sent.size()) {
    const std::size_t end = sent.find("\r\n\r\n", at);
    if (end == std::string::npos) return;  // a write failed part way: the rest never went out
    const std::string_view request(sent.data() + at, end + 4 - at);
    const std::string_view methodPrefix = method == kWebGetHead ? "HEAD /" : "GET /";
    FUZZ_CHECK(request.substr(0, methodPrefix.size()) == methodPrefix);
    for (std::size_t i = 0; i < request.size(); ++i) {
      if (request[i] == '\r') FUZZ_CHECK(i + 1 < request.size() && request[i + 1] == '\n');
      if (request[i] == '\n') FUZZ_CHECK(i > 0 && request[i - 1] == '\r');
      FUZZ_CHECK(request[i] != '\0');
    }
    FUZZ_CHECK(request.find("\r\nHost: ") != std::string_view::npos);
    at = end + 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  std::snprintf(gOutputPathNarrow, sizeof gOutputPathNarrow, "/tmp/quorvel-fuzz-%d.out",
                static_cast<int>(getpid()));
  for (std::size_t i = 0; i < sizeof gOutputPathNarrow; ++i) gOutputPath[i] = gOutputPathNarrow[i];
  std::atexit([] { std::remove(gOutputPathNarrow); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kOptionBytes) return -1;
  FuzzBlockCheck blocks;
  const std::uint8_t options = data[0];
  ScriptedPeerScript script;
  script.maxChunk = data[1] >= 0xF0 ? 4096 : 1 + data[1] % 64;
  script.hiccupRate = data[2] < 0x80 ? 0 : 2 + (data[2] & 0x7F);
  script.seed = data[3] * 0x01000193u + 1;
  script.responses = splitResponses(data + kOptionBytes, size - kOptionBytes);
  ScriptedPeer_Reset(script);
  // Every call but a failing connect consumes a scripted byte, ends a connection or is a hiccup.
  ScriptedPeer_SetCallLimit(static_cast<long>(size) * 64 + 4096);

  WebGetStruct* t = nullptr;
  FUZZ_CHECK(WebGet_Create(&t) == 1);
  int phaseChanges = 0;
  WebGet_SetPhaseBeginHook(t, countPhase, &phaseChanges);
  WebGet_SetRedirectHook(t, checkRedirect, nullptr);
  WebGet_SetUrl(t, "http://www.example.com/dir/page.html?x=1");
  WebGet_SetKeepAlive(t, (options & kKeepAlive) != 0 ? 1 : 0);
  WebGet_SetMethod(t, (options & kHead) != 0 ? kWebGetHead : kWebGetGet);
  t->sendCookies = (options & kNoCookies) != 0 ? 0 : 1;
  if ((options & kCredentials) != 0) WebGet_SetCredentials(t, "user", "secret");
  const unsigned cap = (options & kCap) != 0 ? 1u + data[4] * 97u : 0u;
  WebGet_SetBufferCap(t, cap);
  if ((options & kOutputFile) != 0) WebGet_SetOutputPath(t, gOutputPath);
  if ((options & kRetry) != 0) WebGet_SetRetry(t, 2, 0);  // no delay: nothing sleeps
  if ((options & kResume) != 0) WebGet_SetResume(t, 1);
  WebGet_SetVerbose(t, (data[4] & 0xC0) == 0xC0 ? 1 : 0);

  const bool memoryMode = (options & kOutputFile) == 0;
  retrieve(t, script, cap, memoryMode, &phaseChanges);
  // Responses left over serve a second retrieval with the same transfer, as after a failure.
  if (ScriptedPeer_GetStats().connections < static_cast<int>(script.responses.size())) {
    WebGet_SetUrl(t, "http://www.example.com/second");
    retrieve(t, script, cap, memoryMode, &phaseChanges);
  }

  const int method = t->method;
  FUZZ_CHECK(WebGet_Delete(&t) == 1);
  const ScriptedPeerStats& stats = ScriptedPeer_GetStats();
  FUZZ_CHECK(stats.openSockets == 0 && stats.openSessions == 0);
  for (const std::string& sent : stats.requests) checkRequests(sent, method);
  return 0;
}
