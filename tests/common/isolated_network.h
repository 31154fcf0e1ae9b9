// A network of the test's own: while the guard lives, the calling thread (and every server
// thread and child process it starts) is in a new network namespace with only its loopback
// interface, so an address meant to fail cannot send a packet, a name query included, off the
// machine. The thread goes back to the machine's network when the guard ends. Needs root.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

#include "common/process.h"

namespace vek_test {

class IsolatedNetwork {
 public:
  IsolatedNetwork() {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) {
      error_ = "cannot open the thread's network namespace";
      return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
      error_ = "unshare(CLONE_NEWNET) failed (needs root)";
      return;
    }
    isolated_ = true;
    const test_process::ProcessResult up =
        test_process::RunProcess("/usr/sbin/ip", {"link", "set", "lo", "up"});
    if (up.status != 0) error_ = "ip link set lo up failed: " + up.err;
  }
  ~IsolatedNetwork() {
    if (isolated_) ::setns(original_, CLONE_NEWNET);
    if (original_ >= 0) ::close(original_);
  }
  IsolatedNetwork(const IsolatedNetwork&) = delete;
  IsolatedNetwork& operator=(const IsolatedNetwork&) = delete;

  bool ok() const { return isolated_ && error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  int original_ = -1;
  bool isolated_ = false;
  std::string error_;
};

}  // namespace vek_test
