#pragma once
// Another process for the lock tests: a child forked from the test that makes
// items (and takes their locks) and then holds them, as a second run would, until
// the test kills it by its process id.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace crawler_cdp::testing_support {

class LockHolder {
 public:
  // Runs `make` in the child; ready() says whether it got through.
  explicit LockHolder(const std::function<void()>& make) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      try {
        make();
      } catch (...) {
        ::_exit(3);
      }
      const char done = 1;
      if (::write(ready[1], &done, 1) != 1) ::_exit(4);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &done, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool ready() const { return ready_; }
  // Ends the child at once, as a run killed without warning, and waits for it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace crawler_cdp::testing_support
