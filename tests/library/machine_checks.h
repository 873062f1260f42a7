// Checks that hold after every library operation on the simulated machine.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "keysim/sim_machine.h"

// A key path in capitals, as the system may hand it out.
inline std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Everything taken was released, the lock was never nested, a device lock was
// only ever held inside it, and no device was opened or closed while it was held.
inline void ExpectCleanMachine(const keysim::SimulatedMachine& m) {
  EXPECT_EQ(m.openHandles(), 0);
  EXPECT_EQ(m.openEvents(), 0);
  EXPECT_EQ(m.openSets(), 0);
  EXPECT_EQ(m.badCloses(), 0);
  EXPECT_EQ(m.lockNestingErrors(), 0);
  EXPECT_FALSE(m.lockHeld());
  EXPECT_EQ(m.opensUnderLock(), 0);
  EXPECT_EQ(m.closesUnderLock(), 0);
  EXPECT_EQ(m.unboundCalls(), 0);
  EXPECT_EQ(m.deviceLocksHeld(), 0);
  EXPECT_EQ(m.deviceLockOrderErrors(), 0);
}
