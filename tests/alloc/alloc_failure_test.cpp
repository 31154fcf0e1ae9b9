// Allocation failure along a whole run of the page steps (a local file, then a URL with a
// redirect that sets a cookie, then every output switch): whichever tracked allocation the heap
// refuses, the process ends through the fatal stop with the allocation-failed message and exit
// status 1, never through a null pointer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "options/options.h"
#include "page/page.h"
#include "common/scripted_server.h"
#include "socket/socket.h"
#include "vek-core/vek-core.h"

namespace {

using vek_test::Script;
using vek_test::ScriptedServer;

constexpr char kFilePage[] = "<title>from the file</title><a href=\"file-link\">f</a>";
constexpr char kUrlPage[] =
    "<html><head><title>T</title></head><body background=\"bg.png\">"
    "<a href=\"/one\">One</a><img src=\"i.png\"><iframe src=\"two\"></iframe><p>text</p>"
    "</body></html>";
// The switches of each run and what the page steps print for them.
struct RunCase {
  const char* switches;
  const char* expected;
};
constexpr RunCase kRuns[] = {
    {" -links -text -images -tag a,href -silent", "/one\ntwo\nTOnetextbg.png\ni.png\n/one\n"},
    {" -links -readable -images -tag a,href -decode -silent",
     "/one\ntwo\nT\nOne\ntext\nbg.png\ni.png\n/one\n"},
};

std::string ok200(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::u16string widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());  // ASCII only
}

// One run as the driver makes it: diagnostics, memory tracking and the network stack around
// the page steps, with the `failAt`th tracked allocation of the page steps refused (0: none).
// Gives the page steps' result.
int runPageSteps(const std::u16string& line, int failAt, std::uint32_t flags) {
  Debug_Start(nullptr, kDebugStdout | flags);
  Memory_Start(1);
  Socket_Startup();
  Memory_FailAfter(failAt);
  OptionsStruct* options = nullptr;
  char error[kOptionsErrorSize];
  int printed = 0;
  if (Options_Parse(line.c_str(), &options, error) == 1) {
    PageOutputStruct* out = nullptr;
    PageOutput_Create(&out, 1);
    PageResult result;
    printed = PageSteps_Run(options, out, &result);
    PageOutput_Delete(&out);
    Options_Delete(&options);
  }
  Memory_FailAfter(0);
  Socket_Cleanup();
  Memory_Stop();
  Debug_Stop();
  return printed;
}

// In a death-test child: the run with its output thrown away; status 0 when the page printed.
void runQuietly(const std::u16string& line, int failAt) {
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  std::exit(runPageSteps(line, failAt, 0) == 1 ? 0 : 2);
}

// The scripted server in a process of its own: this test process then has no other thread
// when it forks its death-test children.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<Script> scripts) {
    int up[2], down[2];
    if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      {
        ScriptedServer server(std::move(scripts), 300000, 100000);
        const int port = server.ok() ? server.port() : 0;
        if (::write(up[1], &port, sizeof port) == sizeof port) {
          char byte;
          while (::read(down[0], &byte, 1) > 0) {  // until the test lets go
          }
        }
      }
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    if (::read(up[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(up[0]);
    hold_ = down[1];
  }
  ~ServerProcess() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);  // our own child, ending by itself
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int hold_ = -1;  // closing it ends the server process
};

int countOf(const std::string& text, const std::string& piece) {
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

TEST(AllocationFailure, EveryRefusedBlockEndsThroughTheFatalStop) {
  ServerProcess server({{"/start", true,
                         "HTTP/1.0 302 Found\r\nSet-Cookie: s=1\r\nLocation: /page\r\n"
                         "Content-Length: 0\r\n\r\n"},
                        {"/page", true, ok200(kUrlPage)}});
  ASSERT_GT(server.port(), 0);
  const std::string file = testing::TempDir() + "alloc-" + std::to_string(::getpid()) + ".html";
  std::ofstream(file) << kFilePage;
  for (const RunCase& run : kRuns) {
    SCOPED_TRACE(run.switches);
    const std::u16string line =
        widen("quorvel -in " + file + " -url " + server.url("/start") + run.switches);

    // The run as it should be, counting its tracked allocations.
    testing::internal::CaptureStdout();
    const int printed = runPageSteps(line, 0, kDebugMemoryTrace);
    const std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_EQ(printed, 1) << trace;
    EXPECT_EQ(countOf(trace, "Not deallocated"), 0);
    const int allocations = countOf(trace, " Allocation [");
    ASSERT_GT(allocations, 10) << trace;
    std::string output;  // the trace without its memory lines is the page output
    for (std::size_t at = 0; at < trace.size();) {
      std::size_t end = trace.find('\n', at);
      end = end == std::string::npos ? trace.size() : end + 1;
      if (trace.compare(at, 16, "Memory Tracking:") != 0) output += trace.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(output, run.expected);
    std::printf("[ alloc    ] %d tracked allocations in one run\n", allocations);

    for (int n = 1; n <= allocations; ++n) {
      EXPECT_EXIT(runQuietly(line, n), testing::ExitedWithCode(1),
                  "^Memory Tracking: 0X00000000 Allocation failed on \\[[0-9]+B [a-z-]+ @ Line "
                  "[0-9]+\\]\n$")
          << "refused allocation " << n << " of " << allocations;
    }
    // One past the last: nothing is refused and the page prints.
    EXPECT_EXIT(runQuietly(line, allocations + 1), testing::ExitedWithCode(0), "");
  }
  std::remove(file.c_str());
}

}  // namespace
