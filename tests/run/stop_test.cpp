// A run's stop token: a signal or the run's deadline stops the run, and the
// first of them the token sees stays the cause, for the message and for how
// the run ends; the stop's grace ends with its time or a second stop.
#include "run/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "base/time_scale.h"
#include "fake_clock.h"

namespace {

using std::chrono::seconds;
using testing_support::FakeClock;

TEST(StopToken, DeadlineStopsOnTheRunsClock) {
  FakeClock clock;
  StopToken stop(clock);
  stop.setDeadline(clock.at + seconds(90));
  EXPECT_FALSE(stop.requested());
  clock.advance(seconds(89));
  EXPECT_FALSE(stop.requested());
  clock.advance(seconds(1));
  EXPECT_TRUE(stop.requested());
  EXPECT_TRUE(stop.byDeadline());
  EXPECT_EQ(stop.signal(), 0);
  EXPECT_EQ(stop.error().message(), "stopped by --max-time");
  EXPECT_TRUE(stop.error().is(Status::Code::Stopped));
}

// Whichever the token saw first is the cause; what comes later changes
// nothing.
TEST(StopToken, FirstCauseStays) {
  FakeClock clock;
  StopToken bySignal(clock);
  bySignal.setDeadline(clock.at + seconds(10));
  bySignal.requestForTesting(SIGUSR1);
  EXPECT_TRUE(bySignal.requested());
  clock.advance(seconds(10));
  EXPECT_FALSE(bySignal.byDeadline());
  EXPECT_EQ(bySignal.signal(), SIGUSR1);
  EXPECT_EQ(bySignal.error().message(), "stopped by SIGUSR1");

  StopToken byDeadline(clock);
  byDeadline.setDeadline(clock.at);
  EXPECT_TRUE(byDeadline.requested());
  byDeadline.requestForTesting(SIGTERM);
  EXPECT_TRUE(byDeadline.byDeadline());
  EXPECT_EQ(byDeadline.error().message(), "stopped by --max-time");
}

// A stop's grace, for the steps that follow files kept before it: over
// once its time has passed since the stop was first seen, or at once when
// a second stop comes (a second signal, or a signal after the deadline).
TEST(StopToken, GraceEndsWithItsTimeOrASecondStop) {
  FakeClock clock;
  StopToken waited(clock);
  EXPECT_FALSE(waited.graceOver());
  waited.requestForTesting(SIGTERM);
  EXPECT_FALSE(waited.graceOver());
  clock.advance(runSeconds(kStopGraceSeconds));
  EXPECT_FALSE(waited.graceOver());
  clock.advance(runSeconds(1));
  EXPECT_TRUE(waited.graceOver());

  StopToken twice(clock);
  twice.requestForTesting(SIGINT);
  EXPECT_FALSE(twice.graceOver());
  twice.requestForTesting(SIGINT);
  EXPECT_TRUE(twice.graceOver());
  EXPECT_EQ(twice.signal(), SIGINT);

  StopToken byDeadline(clock);
  byDeadline.setDeadline(clock.at);
  EXPECT_TRUE(byDeadline.requested());
  EXPECT_FALSE(byDeadline.graceOver());
  byDeadline.requestForTesting(SIGTERM);
  EXPECT_TRUE(byDeadline.graceOver());
  EXPECT_TRUE(byDeadline.byDeadline());
}

// A token without a deadline or a signal never stops, and one token's test
// stop is no other's.
TEST(StopToken, OnlyItsOwnCausesStopIt) {
  FakeClock clock;
  StopToken stopped(clock);
  StopToken running(clock);
  stopped.requestForTesting(SIGHUP);
  clock.advance(seconds(1000000));
  EXPECT_TRUE(stopped.requested());
  EXPECT_FALSE(running.requested());
  EXPECT_EQ(signalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(signalName(64), "signal 64");
}

}  // namespace
