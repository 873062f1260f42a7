// The open-files check made at start.
#include "lockserver/descriptor_budget.h"

namespace lockserver {

// Adds a fixed allowance to the connection limit and compares the sum with the open-files limit:
// 1000 connections need 1128, so a limit of 1024 returns the reason.
std::string DescriptorShortfall(int maxConnections, uint64_t limit) {
  const uint64_t needed = static_cast<uint64_t>(maxConnections) + kDescriptorsBesideConnections;
  if (limit >= needed) return {};
  return "--max-connections " + std::to_string(maxConnections) + " needs " +
         std::to_string(needed) + " open files, but the limit is " + std::to_string(limit) +
         " (raise LimitNOFILE= or lower --max-connections)";
}

}  // namespace lockserver
