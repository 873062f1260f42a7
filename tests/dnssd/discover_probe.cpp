// Browses for key services over DNS-SD and prints each found, one a line,
// then its JSON form:   discover_probe BUDGET_MS
// Exit 0, or 2 with the error on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lockctl/discovery.h"

int main(int argc, char** argv) {
  const std::chrono::milliseconds budget(argc > 1 ? std::atoi(argv[1]) : 2000);
  std::string error;
  const auto found = lockctl::Discover(budget, error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  for (const auto& service : found)
    std::printf("%s\n%s\n", lockctl::ServiceLine(service).c_str(), lockctl::ServiceJson(service).c_str());
  return 0;
}
