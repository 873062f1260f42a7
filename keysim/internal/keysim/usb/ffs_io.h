// Blocking I/O on FunctionFS files: whole transfers on the data endpoints,
// events and the answers to setup requests on ep0. Every call returns false
// (errno kept) when the kernel refuses it; EINTR is returned, not retried,
// so that a thread can be called back by a signal.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include <linux/usb/functionfs.h>

#include "keysim/usb/control.h"

namespace keysim::usb {

// Up to four events; an empty list with false on failure.
bool ReadEvents(int ep0, std::vector<usb_functionfs_event>& events);

// Carries out the decision for the current setup request. For ReceiveData the
// host's data stage ends up in data.
bool AnswerSetup(int ep0, const SetupPacket& setup, const ControlDecision& decision,
                 std::vector<uint8_t>& data);

// Bulk transfers. Receive reads until length bytes came or the host ended the
// transfer with a short packet; count says how many came.
bool Receive(int endpoint, std::span<uint8_t> buffer, std::size_t& count);
bool Send(int endpoint, std::span<const uint8_t> bytes);
// Sends bytes followed by fill zero bytes as one transfer.
bool SendPadded(int endpoint, std::span<const uint8_t> bytes, uint64_t fill);
// Reads and drops length bytes of a transfer.
bool Discard(int endpoint, uint64_t length);
// Halts an endpoint (I/O in the wrong direction makes FunctionFS stall it).
void Halt(int endpoint, bool in);

}  // namespace keysim::usb
