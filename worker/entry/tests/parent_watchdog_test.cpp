#include "entry/parent_watchdog.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "entry/parent_watchdog_posix.h"

namespace crawler_cdp::parent_watchdog {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child that sleeps until it is killed: the stand-in for the desktop client.
pid_t start_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A child that runs body and then, if still alive, exits with 0 after linger.
pid_t start_worker(const std::function<void()>& body, std::chrono::milliseconds linger) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::this_thread::sleep_for(linger);
    ::_exit(0);
  }
  return pid;
}

struct Ended {
  int exit_code;
  std::chrono::milliseconds after;
};

// Waits up to limit for the child; kills it (by its id) when it does not end.
std::optional<Ended> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (r == pid)
      return Ended{WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), elapsed};
    if (elapsed > limit) {
      kill_and_reap(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
}

TEST(ParentWatchdogTest, UnusableIdsArmNothing) {
  EXPECT_FALSE(start_parent_watchdog(std::int64_t{0}));
  EXPECT_FALSE(start_parent_watchdog(std::int64_t{-1}));
  EXPECT_FALSE(start_parent_watchdog(std::int64_t{1} << 32));
  EXPECT_FALSE(start_parent_watchdog(INT64_MIN));
  for (const char* text :
       {"abc", "", "-", "0", "-5", "12x", "1.5", "0x10", "99999999999999999999999"}) {
    EXPECT_FALSE(start_parent_watchdog(std::string_view(text))) << text;
  }
  EXPECT_EQ(WATCHDOG_EXIT_CODE, 3);
}

using Arm = std::function<bool(pid_t)>;

struct Way {
  const char* name;
  Arm arm;
};

const Way kWays[] = {
    {"start_parent_watchdog",
     [](pid_t p) { return start_parent_watchdog(static_cast<std::int64_t>(p)); }},
    {"decimal text", [](pid_t p) { return start_parent_watchdog(std::to_string(p)); }},
    {"polling fall-back", [](pid_t p) { return posix::arm_with_polling(p, 20ms); }},
};

TEST(ParentWatchdogTest, ALiveParentLeavesTheWorkerItsOwnExit) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    const pid_t parent = ::getpid();
    // The worker arms on a live process (the test itself) and ends normally: the
    // waiting thread neither ends it nor holds it open.
    const pid_t worker = start_worker([&] { ::_exit(way.arm(parent) ? 0 : 10); }, 0ms);
    const auto ended = wait_for(worker, 5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exit_code, 0);

    const pid_t returner = start_worker(
        [&] {
          if (!way.arm(parent)) ::_exit(10);
          std::this_thread::sleep_for(300ms);
          std::exit(7);  // a normal exit with a waiting thread still running
        },
        0ms);
    const auto ended2 = wait_for(returner, 5s);
    ASSERT_TRUE(ended2);
    EXPECT_EQ(ended2->exit_code, 7);
  }
}

TEST(ParentWatchdogTest, KillingTheParentEndsTheSleepingWorkerWithThree) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    const pid_t parent = start_sleeper();
    // The worker says on a pipe when it has armed, so that the parent dies only
    // after that, however long the worker takes to get there.
    int armed[2];
    ASSERT_EQ(::pipe(armed), 0);
    const pid_t worker = start_worker(
        [&] {
          ::close(armed[0]);
          if (!way.arm(parent)) ::_exit(10);
          const char byte = 1;
          if (::write(armed[1], &byte, 1) != 1) ::_exit(11);
        },
        60s);
    ::close(armed[1]);
    pollfd ready{armed[0], POLLIN, 0};
    const bool armed_in_time = ::poll(&ready, 1, 30000) == 1;
    ::close(armed[0]);
    if (!armed_in_time) {
      kill_and_reap(worker);
      kill_and_reap(parent);
      FAIL() << "the worker did not arm";
    }
    // Still running while the parent lives, also a while after arming.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(::waitpid(worker, nullptr, WNOHANG), 0);
    kill_and_reap(parent);
    const auto ended = wait_for(worker, 10s);
    ASSERT_TRUE(ended) << "the worker outlived its parent";
    EXPECT_EQ(ended->exit_code, WATCHDOG_EXIT_CODE);
    EXPECT_LT(ended->after, 2s);
  }
}

TEST(ParentWatchdogTest, AnEndedParentEndsTheWorkerAtOnce) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    const pid_t parent = start_sleeper();
    kill_and_reap(parent);
    // The arming call itself ends the worker: nothing after it runs.
    const pid_t worker = start_worker(
        [&] {
          way.arm(parent);
          ::_exit(10);
        },
        0ms);
    const auto ended = wait_for(worker, 5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exit_code, WATCHDOG_EXIT_CODE);
  }
}

}  // namespace
}  // namespace crawler_cdp::parent_watchdog
