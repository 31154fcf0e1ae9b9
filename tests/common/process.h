// Runs child processes for CLI tests: arguments, optional standard input, working directory and
// extra environment; captures standard output, standard error and the exit status, and kills
// only its own child (by pid) when the time limit passes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace test_process {

struct RunOptions {
  std::string input;             // written to the child's standard input, which then closes
  std::string cwd;               // working directory of the child; empty: the test's own
  std::vector<std::string> env;  // extra "NAME=value" entries on top of the test's environment
  int timeoutMs = 20000;         // the child is killed (SIGKILL) after this long
  bool sharedOutput = false;     // RunTogether only: all children write to one stdout pipe
};

struct ProcessResult {
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
  int status = -1;        // exit status, or -1 when killed by a signal or not started
  int signal = 0;         // the signal that ended the child, if any
  bool timedOut = false;  // true when the child was killed for running too long
};

// Ends a server the test started: SIGTERM, up to 2 s for it to go, then SIGKILL; reaps it and
// sets `pid` to -1. Nothing happens for a pid of 0 or less.
inline void stopServer(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    ::timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

namespace detail {

inline long long nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // parent ends of the pipes
  std::size_t written = 0;          // bytes of the input written so far
  ProcessResult result;
  bool exited = false;
};

inline void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Starts `path` with `args`; the child gets the given pipe ends as fds 0, 1 and 2.
inline pid_t spawn(const std::string& path, const std::vector<std::string>& args,
                   const RunOptions& options, int in, int out, int err,
                   const std::vector<int>& parentFds) {
  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls until exec.
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd : parentFds) close(fd);
  if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

inline std::vector<ProcessResult> run(const std::vector<std::vector<std::string>>& commands,
                                      const std::string& path, const RunOptions& options) {
  std::vector<Child> children(commands.size());
  int shared[2] = {-1, -1};
  if (options.sharedOutput && pipe2(shared, O_CLOEXEC) != 0) return {};
  std::vector<int> parentFds;  // every parent end, closed in each child
  for (std::size_t i = 0; i < commands.size(); ++i) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      break;
    }
    int childOut = options.sharedOutput ? shared[1] : out[1];
    Child& c = children[i];
    c.pid = spawn(path, commands[i], options, in[0], childOut, err[1], parentFds);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    c.in = in[1];
    c.out = out[0];
    c.err = err[0];
    fcntl(c.in, F_SETFL, O_NONBLOCK);
    if (options.input.empty()) closeFd(c.in);
    parentFds.insert(parentFds.end(), {c.in, c.out, c.err});
  }
  int sharedOut = -1;
  if (options.sharedOutput) {
    close(shared[1]);
    sharedOut = shared[0];
  }
  std::string sharedText;
  signal(SIGPIPE, SIG_IGN);

  const long long deadline = nowMs() + options.timeoutMs;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<std::string*, int*>> targets;  // where the bytes of fds[i] go
    auto watch = [&](int& fd, short events, std::string* into) {
      if (fd < 0) return;
      fds.push_back(pollfd{fd, events, 0});
      targets.emplace_back(into, &fd);
    };
    for (Child& c : children) {
      watch(c.in, POLLOUT, nullptr);
      watch(c.out, POLLIN, &c.result.out);
      watch(c.err, POLLIN, &c.result.err);
    }
    watch(sharedOut, POLLIN, &sharedText);
    if (fds.empty()) break;
    long long left = deadline - nowMs();
    if (left <= 0) {
      for (Child& c : children) {
        if (c.pid > 0) kill(c.pid, SIGKILL);  // our own child only
        c.result.timedOut = true;
      }
      break;
    }
    int ready = poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size() && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = *targets[i].second;
      if (targets[i].first == nullptr) {  // the input side of some child
        for (Child& c : children) {
          if (&c.in != &fd) continue;
          ssize_t n = write(fd, options.input.data() + c.written, options.input.size() - c.written);
          if (n > 0) c.written += static_cast<std::size_t>(n);
          if (n < 0 && errno != EAGAIN) closeFd(fd);
          if (c.written == options.input.size()) closeFd(fd);
        }
        continue;
      }
      char buffer[65536];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i].first->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        closeFd(fd);
      }
    }
  }
  std::vector<ProcessResult> results;
  for (Child& c : children) {
    closeFd(c.in);
    closeFd(c.out);
    closeFd(c.err);
    if (c.pid > 0) {
      // The pipes are closed: the child has ended or closed them. Wait within the deadline.
      int status = 0;
      pid_t done = 0;
      while (!c.result.timedOut && (done = waitpid(c.pid, &status, WNOHANG)) == 0) {
        if (nowMs() > deadline) {
          kill(c.pid, SIGKILL);  // our own child only
          c.result.timedOut = true;
        } else {
          usleep(1000);
        }
      }
      if (done != c.pid) waitpid(c.pid, &status, 0);
      if (WIFEXITED(status)) c.result.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) c.result.signal = WTERMSIG(status);
    }
    results.push_back(c.result);
  }
  closeFd(sharedOut);
  if (options.sharedOutput && !results.empty()) results[0].out = sharedText;
  return results;
}

}  // namespace detail

// Runs `path` with `args` and returns what it wrote and its exit status.
inline ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                                const RunOptions& options = {}) {
  auto results = detail::run({args}, path, options);
  return results.empty() ? ProcessResult{} : results[0];
}

#ifdef VEK_TOOL_PATH
// Runs the built quorvel tool with `args`.
inline ProcessResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return RunProcess(VEK_TOOL_PATH, args, options);
}
#endif

// Runs several children of `path` at the same time, one argument list each. With
// options.sharedOutput they all write to one pipe, returned as the first result's `out`.
inline std::vector<ProcessResult> RunTogether(const std::string& path,
                                              const std::vector<std::vector<std::string>>& argLists,
                                              const RunOptions& options = {}) {
  return detail::run(argLists, path, options);
}

}  // namespace test_process
