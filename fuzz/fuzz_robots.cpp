// Fuzz target: robots.txt rules. The input is a file, a NUL byte and a request target. Parsing
// and matching never fail or leak, /robots.txt stays allowed, and neither CRLF line ends nor a
// byte order mark change an answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "robots/robots.h"

namespace {

struct Answer {
  int allowed;
  int hasDelay;
  double delay;
};

Answer ask(const std::string& file, const char* target) {
  RobotsStruct* robots = nullptr;
  FUZZ_CHECK(Robots_Create(&robots, file.data(), static_cast<int>(file.size())) == 1);
  FUZZ_CHECK(robots != nullptr);
  Answer answer{};
  answer.allowed = Robots_IsAllowed(robots, target);
  FUZZ_CHECK(answer.allowed == 0 || answer.allowed == 1);
  FUZZ_CHECK(Robots_IsAllowed(robots, "/robots.txt") == 1);
  answer.hasDelay = Robots_GetCrawlDelay(robots, &answer.delay);
  FUZZ_CHECK(answer.delay >= 0 && answer.delay <= kRobotsCrawlDelayMaximum);
  FUZZ_CHECK(answer.hasDelay == 1 || answer.delay == 0);
  FUZZ_CHECK(Robots_Delete(&robots) == 1);
  FUZZ_CHECK(robots == nullptr);
  return answer;
}

bool same(const Answer& a, const Answer& b) {
  return a.allowed == b.allowed && a.hasDelay == b.hasDelay && a.delay == b.delay;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBlockCheck blocks;
  const char* text = reinterpret_cast<const char*>(data);
  const char* zero = static_cast<const char*>(std::memchr(text, 0, size));
  const std::string file(text, zero != nullptr ? zero : text + size);
  std::string target = zero != nullptr ? std::string(zero + 1, text + size) : "/";
  target.resize(std::strlen(target.c_str()));

  const Answer answer = ask(file, target.c_str());

  // CRLF and LF end lines alike.
  std::string crlf;
  for (char c : file) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  if (crlf.find("\r\r\n") == std::string::npos && !same(ask(crlf, target.c_str()), answer)) {
    std::fprintf(stderr, "CRLF changed the answer for [%s]\n", target.c_str());
    FUZZ_CHECK(false);
  }
  // A byte order mark in front is skipped.
  if (file.compare(0, 3, "\xEF\xBB\xBF") != 0) {
    FUZZ_CHECK(same(ask("\xEF\xBB\xBF" + file, target.c_str()), answer));
  }
  return 0;
}
