// A pseudo-terminal for tests that need standard output on a terminal: what is written to
// terminal() can be read from master(). Both ends are closed with the object.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace vek_test {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name != nullptr) terminal_ = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    closeTerminal();
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && terminal_ >= 0; }
  int master() const { return master_; }
  int terminal() const { return terminal_; }

  // Once another process holds the terminal, this end must go for the master to see its end.
  void closeTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    terminal_ = -1;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

}  // namespace vek_test
