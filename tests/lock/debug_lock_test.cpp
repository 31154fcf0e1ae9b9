// The debug lock under stress, through the built tool: several processes of the one program file
// printing into one pipe never mix their messages, and a process killed while it holds the lock
// does not block the next one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "common/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_process::ProcessResult;
using test_process::RunOptions;
using vek_test::TempDir;

// A page whose links are "NAME-0" to "NAME-(count-1)", each padded to `width` bytes with dots
// so that messages are long enough to be split by a careless writer.
fs::path writeLinkPage(const fs::path& dir, const std::string& name, int count, int width) {
  const fs::path path = dir / (name + ".html");
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < count; ++i) {
    std::string link = name + "-" + std::to_string(i);
    link.resize(std::max<std::size_t>(link.size(), static_cast<std::size_t>(width)), '.');
    out << "<a href=\"" << link << "\">x</a>\n";
  }
  return path;
}

struct Tally {
  int whole = 0;                    // lines that are one whole message
  std::vector<int> next;            // per process: the number its next line must carry
  std::vector<std::string> broken;  // the first few lines that are not
};

// "NAME-NUMBER" padded with dots: the process index and number, or false.
bool parseMessage(const std::string& text, const std::vector<std::string>& names, std::size_t* who,
                  int* number) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  *who = std::find(names.begin(), names.end(), text.substr(0, dash)) - names.begin();
  std::size_t end = dash + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (*who == names.size() || end == dash + 1 || end - dash > 9) return false;
  if (text.find_first_not_of('.', end) != std::string::npos) return false;
  *number = std::stoi(text.substr(dash + 1, end - dash - 1));
  return true;
}

// Every line must be one line of one process, and each process's lines must come in page
// order.
Tally tally(const std::string& text, const std::vector<std::string>& names) {
  Tally t;
  t.next.assign(names.size(), 0);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t who = 0;
    int number = 0;
    const bool ok = parseMessage(line, names, &who, &number) && number == t.next[who];
    if (!ok) {
      if (t.broken.size() < 5) t.broken.push_back(line.substr(0, 200));
      continue;
    }
    ++t.next[who];
    ++t.whole;
  }
  return t;
}

TEST(DebugLock, ManyProcessesNeverMixMessages) {
  TempDir dir("vek-lock");
  constexpr int kLinks = 1500;  // pages stay below the 500000 bytes the tool reads
  const std::vector<std::string> names = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  std::vector<std::string> pages;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Short links interleave often; long ones make writes larger than a pipe takes in one
    // piece.
    const int width = i % 2 == 0 ? 20 : 300;
    pages.push_back(writeLinkPage(dir.path(), names[i], kLinks, width).string());
  }
  for (const bool verbose : {false, true}) {
    std::vector<std::vector<std::string>> commands;
    for (const std::string& page : pages) {
      commands.push_back({"-in", page, "-links", "-silent"});
      if (verbose) commands.back().push_back("-verbose");
    }
    RunOptions options;
    options.sharedOutput = true;
    options.timeoutMs = 60000;
    const auto results = test_process::RunTogether(VEK_TOOL_PATH, commands, options);
    ASSERT_EQ(results.size(), names.size());
    for (const ProcessResult& r : results) {
      EXPECT_EQ(r.status, 0) << "verbose " << verbose;
      EXPECT_FALSE(r.timedOut) << "verbose " << verbose;
    }
    // -verbose prefixes messages, not the page's pieces: the lines are the same either way.
    const Tally t = tally(results[0].out, names);
    EXPECT_EQ(t.whole, kLinks * static_cast<int>(names.size())) << "verbose " << verbose;
    for (const std::string& line : t.broken) ADD_FAILURE() << "mixed line: " << line;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(t.next[i], kLinks) << names[i] << ", verbose " << verbose;
    }
  }
}

// Starts the tool with its standard output on a pipe whose read end goes to *out, and its
// standard error on another (to *err) or, without `err`, on /dev/null.
pid_t startTool(const std::vector<std::string>& args, int* out, int* err) {
  int outPipe[2];
  int errPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (err != nullptr && ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return -1;
  }
  std::vector<std::string> store{VEK_TOOL_PATH};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    const int errTo = err != nullptr ? errPipe[1] : ::open("/dev/null", O_WRONLY);
    ::dup2(errTo, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  *out = outPipe[0];
  if (err != nullptr) {
    ::close(errPipe[1]);
    *err = errPipe[0];
  }
  return pid;
}

// The state letter of a process ("S" sleeping, "R" running, ...), empty once it is gone.
std::string stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, command, state;
  stat >> pidText >> command >> state;
  return state;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// True once the writer has stopped with bytes still queued in its pipe: it is then blocked in
// a write, which it makes while holding the debug lock.
bool waitUntilWriterStalls(pid_t pid, int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int last = -1;
  int stalledFor = 0;
  while (std::chrono::steady_clock::now() < until) {
    int queued = 0;
    ::ioctl(fd, FIONREAD, &queued);
    stalledFor = queued > 0 && queued == last && stateOf(pid) == "S" ? stalledFor + 1 : 0;
    last = queued;
    if (stalledFor >= 20) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// True once the process has opened the shared debug lock (its file is mapped, which happens
// just before the first attempt to take it) and has since slept without printing: it is then
// waiting for the lock. False when it printed, ended or never got there within `limit`.
bool waitUntilWaitingForTheLock(pid_t pid, int out, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int waitingFor = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (readable(out)) return false;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
    const bool opened = mapped.find("/dev/shm/vek-") != std::string::npos;
    waitingFor = opened && stateOf(pid) == "S" ? waitingFor + 1 : 0;
    if (waitingFor >= 20) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Reads `fd` to its end, or until `until`; the time the first byte came is stored in *first.
std::string readToEnd(int fd, std::chrono::steady_clock::time_point until,
                      std::chrono::steady_clock::time_point* first) {
  std::string text;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    if (text.empty()) *first = std::chrono::steady_clock::now();
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(DebugLock, ProcessKilledHoldingTheLockDoesNotBlockTheNext) {
  TempDir dir("vek-lock");
  const std::string big = writeLinkPage(dir.path(), "stuck", 20000, 100).string();
  const std::string small = writeLinkPage(dir.path(), "next", 3, 10).string();

  int stuckOut = -1;
  const pid_t stuck = startTool({"-in", big, "-links", "-silent"}, &stuckOut, nullptr);
  ASSERT_GT(stuck, 0);
  const bool blocked = waitUntilWriterStalls(stuck, stuckOut, std::chrono::seconds(20));
  if (!blocked) ::kill(stuck, SIGKILL);  // our own child only
  ASSERT_TRUE(blocked) << "the first process never stalled on its pipe";

  // The next process comes to wait for the lock that the stuck one holds. What it prints, it
  // prints holding the lock: its first byte reports that it has the lock.
  int nextOut = -1;
  int nextErr = -1;
  const pid_t next = startTool({"-in", small, "-links", "-silent"}, &nextOut, &nextErr);
  if (next <= 0) ::kill(stuck, SIGKILL);
  ASSERT_GT(next, 0);
  const bool waiting = waitUntilWaitingForTheLock(next, nextOut, std::chrono::seconds(20));
  const bool printedWhileHeld = readable(nextOut);

  ::kill(stuck, SIGKILL);  // our own child, while it holds the lock
  int status = 0;
  ::waitpid(stuck, &status, 0);
  ::close(stuckOut);
  const auto releasedAt = std::chrono::steady_clock::now();

  const auto until = releasedAt + std::chrono::seconds(30);
  auto acquiredAt = until;
  const std::string out = readToEnd(nextOut, until, &acquiredAt);
  auto unused = until;
  const std::string err = readToEnd(nextErr, until, &unused);
  const bool timedOut = std::chrono::steady_clock::now() >= until;
  if (timedOut) ::kill(next, SIGKILL);  // our own child only
  int nextStatus = 0;
  ::waitpid(next, &nextStatus, 0);
  ::close(nextOut);
  ::close(nextErr);

  EXPECT_TRUE(waiting) << "the next process never came to wait for the lock";
  EXPECT_FALSE(printedWhileHeld) << "the next process printed while the lock was held";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(WIFEXITED(nextStatus) && WEXITSTATUS(nextStatus) == 0);
  EXPECT_EQ(out,
            "next-0....\n"
            "next-1....\n"
            "next-2....\n");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(timedOut);
  // The holder ended, and then, soon after, the next process had the lock.
  EXPECT_LT(std::chrono::duration<double>(acquiredAt - releasedAt).count(), 5.0)
      << "seconds the next process needed once the holder was gone";

  // And the lock stays usable for every process after that.
  const ProcessResult third = test_process::RunTool({"-in", small, "-links", "-silent"});
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.out, out);
}

}  // namespace
