// Gathered standard output through the built tool: what was printed leaves before the tool
// waits on the network or on a page still arriving through a pipe, and a gathered run prints
// the same bytes as one whose standard output is a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/pseudo_terminal.h"
#include "common/scripted_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// The tool with its standard input and output on pipes (or output on `outputFd`); standard
// error goes to /dev/null. Kills its child (by pid) if the test leaves it running.
class LiveTool {
 public:
  explicit LiveTool(const std::vector<std::string>& args, int outputFd = -1) {
    int in[2];
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (outputFd < 0 && pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> store{VEK_TOOL_PATH};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(outputFd >= 0 ? outputFd : out[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
    if (outputFd < 0) {
      close(out[1]);
      output_ = out[0];
    }
  }
  ~LiveTool() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
  }
  LiveTool(const LiveTool&) = delete;
  LiveTool& operator=(const LiveTool&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads until `text` has arrived or `limitMs` has passed; everything read so far.
  const std::string& readUntil(const std::string& text, int limitMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
    while (received_.find(text) == std::string::npos && Clock::now() < until) {
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) break;
      received_.append(chunk, static_cast<std::size_t>(got));
    }
    return received_;
  }

  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return !exited_;
  }

  void write(const std::string& bytes) {
    ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeInput() {
    close(input_);
    input_ = -1;
  }

  // Waits (bounded) for the end; the exit status, or -1.
  int finish(int limitMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
    while (running() && Clock::now() < until) {
      if (output_ >= 0) readUntil("\x01never", 50);
    }
    if (output_ >= 0) readUntil("\x01never", 50);
    return exited_ ? status_ : -1;
  }

  const std::string& received() const { return received_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string received_;
};

constexpr char kBanner[] = "Quorvel v";

TEST(GatheredOutput, BannerLeavesBeforeTheNetworkWait) {
  // The server takes the request and then says nothing for five seconds.
  vek_test::ScriptedServer server({vek_test::Script{"", true, "", "", 0, 5000, false}}, 10000, 4);
  ASSERT_TRUE(server.ok());
  LiveTool tool({"-url", server.url("/page.html"), "-links"});
  ASSERT_TRUE(tool.started());
  const std::string& out = tool.readUntil(kBanner, 3000);
  EXPECT_NE(out.find(kBanner), std::string::npos) << "received: " << out;
  EXPECT_TRUE(tool.running()) << "the tool should still be waiting for the response";
}

TEST(GatheredOutput, BannerLeavesBeforeAPipedPageArrives) {
  LiveTool tool({"-in", "/dev/stdin", "-links"});
  ASSERT_TRUE(tool.started());
  EXPECT_NE(tool.readUntil(kBanner, 3000).find(kBanner), std::string::npos);
  EXPECT_TRUE(tool.running()) << "the tool should still be reading its page";
  tool.write("<a href=\"first.html\">1</a><A HREF='second.html'>2</A>");
  tool.closeInput();
  EXPECT_EQ(tool.finish(10000), 0);
  const std::string& out = tool.received();
  EXPECT_EQ(out.substr(out.find('\n') + 1), "first.html\nsecond.html\n");
}

// On a terminal nothing is gathered; the bytes are the same either way.
TEST(GatheredOutput, TerminalAndPipeGetTheSameBytes) {
  const std::string page = std::string(VEK_CORPUS_DIR) + "/wikipedia-article.html";
  const std::vector<std::string> args = {"-in", page, "-links", "-text", "-silent"};
  const test_process::ProcessResult piped = test_process::RunTool(args);
  ASSERT_EQ(piped.status, 0);
  ASSERT_GT(piped.out.size(), 100000u) << "the page should print more than a gathered block";

  vek_test::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios raw{};
  tcgetattr(pty.terminal(), &raw);
  cfmakeraw(&raw);  // no line-end translation
  tcsetattr(pty.terminal(), TCSANOW, &raw);
  std::string shown;
  {
    LiveTool tool(args, pty.terminal());
    ASSERT_TRUE(tool.started());
    pty.closeTerminal();
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      pollfd ready{pty.master(), POLLIN, 0};
      if (poll(&ready, 1, 100) > 0) {
        char chunk[8192];
        const ssize_t got = read(pty.master(), chunk, sizeof chunk);
        if (got <= 0) break;
        shown.append(chunk, static_cast<std::size_t>(got));
      } else if (!tool.running()) {
        break;
      }
    }
    EXPECT_EQ(tool.finish(5000), 0);
  }
  EXPECT_TRUE(shown == piped.out) << "terminal " << shown.size() << " bytes, pipe "
                                  << piped.out.size() << " bytes";
}

}  // namespace
