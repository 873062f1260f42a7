// The owners of platform resources give each back exactly once, also when the
// code releases one early (before a lock is given back) and then leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "keylib/platform/platform_owners.h"
#include "keysim/key_model.h"
#include "keysim/sim_machine.h"

namespace {

using keysim::SimulatedMachine;

long Closes(const SimulatedMachine& m) {
  const auto trace = m.trace();
  return std::count(trace.begin(), trace.end(), std::string("close"));
}

TEST(PlatformOwners, DeviceHandleIsClosedOnceAndOnlyWhenItOpened) {
  SimulatedMachine machine;
  keysim::EmulatedKey key;
  machine.AddDriverKey(0, key);
  for (bool releaseEarly : {false, true}) {
    machine.ClearRecords();
    {
      keylib::DeviceHandle handle =
          keylib::OpenDevice(machine, "\\\\.\\MyTokvar0", keylib::kKeyOpenRequest);
      ASSERT_TRUE(handle.valid());
      if (releaseEarly) {
        handle.Release();
        EXPECT_EQ(machine.openHandles(), 0);
        handle.Release();
      }
    }
    EXPECT_EQ(Closes(machine), 1) << releaseEarly;
    EXPECT_EQ(machine.openHandles(), 0);
    EXPECT_EQ(machine.badCloses(), 0);
  }
  machine.ClearRecords();
  { const auto missing = keylib::OpenDevice(machine, "\\\\.\\MyTokvar1", keylib::kKeyOpenRequest); }
  EXPECT_EQ(Closes(machine), 0);
  EXPECT_EQ(machine.badCloses(), 0);
}

TEST(PlatformOwners, AspiEventIsClosedOnceAndOnlyWhenItWasMade) {
  SimulatedMachine machine(keylib::PlatformFamily::Win9x);
  {
    keylib::AspiEvent event = keylib::MakeAspiEvent(machine);
    ASSERT_TRUE(event.valid());
    event.Release();
    EXPECT_EQ(machine.openEvents(), 0);
  }
  machine.FailEventCreation(true);
  { const auto none = keylib::MakeAspiEvent(machine); }
  EXPECT_EQ(machine.openEvents(), 0);
  EXPECT_EQ(machine.badCloses(), 0);  // no second close, no close of kInvalidEvent
}

}  // namespace
