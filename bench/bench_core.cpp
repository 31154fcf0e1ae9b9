// Benchmarks of the output path: the format engine against the C library's snprintf for the
// common conversions, and one whole message (VEK_MESSAGE: its guard takes and releases the debug
// lock) into a file.
//
//   bench-core [benchmark options]
//   bench-core --messages N     prints N messages with standard output gathered and exits, for
//                               counting system calls from outside (strace -c)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "bench";
constexpr int kBufferSize = 64;

// Arguments vary with the iteration so that nothing is folded into a constant.
int intArgument(std::int64_t i) {
  return static_cast<int>(i * 7919 % 2000003) - 1000000;
}
double doubleArgument(std::int64_t i) {
  return static_cast<double>(intArgument(i)) / 64.0;
}
const char* textArgument(std::int64_t i) {
  static const char* const kTexts[] = {"https://example.org/wiki/Main_Page", "index.html",
                                       "/static/app.css?v=3"};
  return kTexts[i % 3];
}

template <class Fill>
void formatLoop(benchmark::State& state, Fill fill) {
  char buffer[kBufferSize];
  std::int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fill(buffer, i++));
    benchmark::ClobberMemory();
  }
}

void vekInt(benchmark::State& state) {
  formatLoop(state, [](char* b, std::int64_t i) {
    return String_Format(b, kBufferSize, "%d", intArgument(i));
  });
}
void libcInt(benchmark::State& state) {
  formatLoop(state, [](char* b, std::int64_t i) {
    return std::snprintf(b, kBufferSize, "%d", intArgument(i));
  });
}
void vekText(benchmark::State& state) {
  formatLoop(state, [](char* b, std::int64_t i) {
    return String_Format(b, kBufferSize, "%s", textArgument(i));
  });
}
void libcText(benchmark::State& state) {
  formatLoop(state, [](char* b, std::int64_t i) {
    return std::snprintf(b, kBufferSize, "%s", textArgument(i));
  });
}
void vekHex(benchmark::State& state) {
  formatLoop(state, [](char* b, std::int64_t i) {
    return String_Format(b, kBufferSize, "%08X", static_cast<unsigned>(intArgument(i)));
  });
}
void libcHex(benchmark::State& state) {
  formatLoop(state, [](char* b, std::int64_t i) {
    return std::snprintf(b, kBufferSize, "%08X", static_cast<unsigned>(intArgument(i)));
  });
}
void vekFixed(benchmark::State& state) {
  formatLoop(state, [](char* b, std::int64_t i) {
    return String_Format(b, kBufferSize, "%.2f", doubleArgument(i));
  });
}
void libcFixed(benchmark::State& state) {
  formatLoop(state, [](char* b, std::int64_t i) {
    return std::snprintf(b, kBufferSize, "%.2f", doubleArgument(i));
  });
}

BENCHMARK(vekInt)->Name("format/%d/vek");
BENCHMARK(libcInt)->Name("format/%d/snprintf");
BENCHMARK(vekText)->Name("format/%s/vek");
BENCHMARK(libcText)->Name("format/%s/snprintf");
BENCHMARK(vekHex)->Name("format/%08X/vek");
BENCHMARK(libcHex)->Name("format/%08X/snprintf");
BENCHMARK(vekFixed)->Name("format/%.2f/vek");
BENCHMARK(libcFixed)->Name("format/%.2f/snprintf");

// Standard output goes to /dev/null while the loop runs, so the messages take the path they
// take into any file or pipe; the report still reaches the real standard output afterwards.
class NullStdout {
 public:
  NullStdout() : saved_(::dup(1)) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  NullStdout(const NullStdout&) = delete;
  NullStdout& operator=(const NullStdout&) = delete;
  ~NullStdout() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

void messageLoop(benchmark::State& state, int gather) {
  NullStdout null;
  Debug_GatherStdout(gather);
  std::int64_t i = 0;
  for (auto _ : state) {
    VEK_MESSAGE("%s %d\n", textArgument(i), intArgument(i));
    ++i;
  }
  Debug_GatherStdout(0);
}

void messageGathered(benchmark::State& state) {
  messageLoop(state, 1);
}
void messageEach(benchmark::State& state) {
  messageLoop(state, 0);
}
BENCHMARK(messageGathered)->Name("message/gathered");
BENCHMARK(messageEach)->Name("message/one-write-each");

}  // namespace

int main(int argc, char** argv) {
  // As in the tool: messages to standard output, the debug lock exists, blocks are listed.
  Debug_Start(nullptr, kDebugStdout);
  Memory_Start(1);
  if (argc == 3 && std::strcmp(argv[1], "--messages") == 0) {
    const long count = std::strtol(argv[2], nullptr, 10);
    Debug_GatherStdout(1);
    for (long i = 0; i < count; ++i) {
      VEK_MESSAGE("%s %d\n", textArgument(i), intArgument(i));
    }
  } else {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  Memory_Stop();
  Debug_Stop();
  return 0;
}
