// One command round trip through the library over FUSE against the same
// system calls made by hand, and key discovery with and without keys; a
// search with no key against the floor of the system calls it can't avoid.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux_platform.h"
#include "launcher.h"
#include "list_devices.h"
#include "search_floor.h"
#include "zelk/library_settings.h"

namespace {

// One daemon per key set, started on first use and kept for the whole run.
keysim::DaemonLauncher* DaemonWith(const std::vector<std::string>& keys, std::string& error) {
  static std::map<std::vector<std::string>, std::unique_ptr<keysim::DaemonLauncher>> daemons;
  auto& daemon = daemons[keys];
  if (!daemon) {
    error = keysim::DaemonLauncher::Unavailable();
    if (!error.empty()) return nullptr;
    daemon = std::make_unique<keysim::DaemonLauncher>();
    if (!daemon->Start(keys, error)) {
      daemon.reset();
      return nullptr;
    }
  }
  return daemon.get();
}

const std::vector<std::string> kNoKeys = {};
const std::vector<std::string> kOneKey = {"driver:0"};
const std::vector<std::string> kFourKeys = {"driver:0", "driver:3", "driver:100", "driver:255"};

void BM_ReadIdVersion_Library(benchmark::State& state) {
  std::string error;
  keysim::DaemonLauncher* daemon = DaemonWith(kOneKey, error);
  if (daemon == nullptr) return state.SkipWithError(error.c_str());
  keylib::LinuxPlatform os(daemon->tree(), daemon->mountPoint());
  keylib::KeyLibrary library(os, zelk::LibrarySettings());
  char path[keylib::kKeyPathSize];
  if (library.LocateKey(0, path) != 0) return state.SkipWithError("no key");
  for (auto _ : state) {
    uint32_t id = 0;
    int32_t version = 0;
    if (library.ReadIdVersion(id, version, path, true) != 0) {
      state.SkipWithError("failed");
      break;
    }
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_ReadIdVersion_Library);

// open, lock, write 16, read 4, read 16, unlock, close: the library's calls by hand.
void BM_ReadIdVersion_Direct(benchmark::State& state) {
  std::string error;
  keysim::DaemonLauncher* daemon = DaemonWith(kOneKey, error);
  if (daemon == nullptr) return state.SkipWithError(error.c_str());
  const std::string key = daemon->mountPoint() + "/MyTokvar0";
  const std::string lock = daemon->tree() + "/bench.lock";
  const uint8_t block[16] = {0xA5, 0, 0, 0, 4, 0, 0x80, 0x28};
  for (auto _ : state) {
    uint8_t id[4], status[16];
    int fd = open(key.c_str(), O_RDWR | O_CLOEXEC);
    int lockFd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    flock(lockFd, LOCK_EX);
    bool ok = write(fd, block, 16) == 16 && read(fd, id, 4) == 4 && read(fd, status, 16) == 16;
    flock(lockFd, LOCK_UN);
    close(lockFd);
    close(fd);
    if (!ok || status[3] != 0xFB) {
      state.SkipWithError("failed");
      break;
    }
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_ReadIdVersion_Direct);

void LocateLastKey(benchmark::State& state, const std::vector<std::string>& keys) {
  std::string error;
  keysim::DaemonLauncher* daemon = DaemonWith(keys, error);
  if (daemon == nullptr) return state.SkipWithError(error.c_str());
  keylib::LinuxPlatform os(daemon->tree(), daemon->mountPoint());
  keylib::KeyLibrary library(os, zelk::LibrarySettings());
  const int32_t n = static_cast<int32_t>(keys.size()) - 1;
  const int32_t expected = keys.empty() ? keylib::kResultNoSuchKey : keylib::kResultSuccess;
  for (auto _ : state) {
    char path[keylib::kKeyPathSize];
    if (library.LocateKey(n < 0 ? 0 : n, path) != expected) {
      state.SkipWithError("wrong result");
      break;
    }
  }
}
void BM_LocateKey_NoKey(benchmark::State& state) { LocateLastKey(state, kNoKeys); }
void BM_LocateKey_FourKeys(benchmark::State& state) { LocateLastKey(state, kFourKeys); }
BENCHMARK(BM_LocateKey_NoKey);
BENCHMARK(BM_LocateKey_FourKeys);

void ListDevices(benchmark::State& state, const std::vector<std::string>& keys) {
  std::string error;
  keysim::DaemonLauncher* daemon = DaemonWith(keys, error);
  if (daemon == nullptr) return state.SkipWithError(error.c_str());
  for (auto _ : state) {
    if (list_devices(daemon->mountPoint().c_str(), 0) != static_cast<int>(keys.size())) {
      state.SkipWithError("wrong count");
      break;
    }
  }
}
void BM_ListDevices_NoKey(benchmark::State& state) { ListDevices(state, kNoKeys); }
void BM_ListDevices_FourKeys(benchmark::State& state) { ListDevices(state, kFourKeys); }
BENCHMARK(BM_ListDevices_NoKey);
BENCHMARK(BM_ListDevices_FourKeys);

// The same search on this machine's own /sys and /dev, without the daemon:
// where no FUSE round trip hides it, what discovery reads besides the 256
// device names (block volumes, disks, boot sectors) shows.
void BM_LocateKey_ThisMachine(benchmark::State& state) {
  keylib::LinuxPlatform os;
  keylib::KeyLibrary library(os, zelk::LibrarySettings());
  for (auto _ : state) {
    char path[keylib::kKeyPathSize];
    benchmark::DoNotOptimize(library.LocateKey(0, path));
  }
}
void BM_ListDevices_ThisMachine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(list_devices("/dev", 0));
}
BENCHMARK(BM_LocateKey_ThisMachine);
BENCHMARK(BM_ListDevices_ThisMachine);

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Run>
double Microseconds(Run run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// LocateKey with no key through the library and the floor (search_floor.c)
// take turns, who goes first alternating round by round, so both meet the
// same load; the counters are the medians and their ratio library / floor.
void SearchAgainstFloor(benchmark::State& state, const std::string& sysRoot, const std::string& devRoot) {
  keylib::LinuxPlatform os(sysRoot, devRoot);
  keylib::KeyLibrary library(os, zelk::LibrarySettings());
  std::vector<double> libraryTimes, floorTimes;
  bool libraryFirst = true;
  for (auto _ : state) {
    char path[keylib::kKeyPathSize];
    int32_t result = 0;
    auto viaLibrary = [&] { libraryTimes.push_back(Microseconds([&] { result = library.LocateKey(0, path); })); };
    auto atFloor = [&] { floorTimes.push_back(Microseconds([&] { search_floor(sysRoot.c_str(), devRoot.c_str()); })); };
    if (libraryFirst) viaLibrary();
    atFloor();
    if (!libraryFirst) viaLibrary();
    libraryFirst = !libraryFirst;
    if (result != keylib::kResultNoSuchKey) return state.SkipWithError("a key was found");
  }
  const double lib = Median(libraryTimes), floor = Median(floorTimes);
  state.counters["library_us"] = lib;
  state.counters["floor_us"] = floor;
  state.counters["ratio"] = floor > 0 ? lib / floor : 0;
}
void BM_NoKeySearchVsFloor_ThisMachine(benchmark::State& state) { SearchAgainstFloor(state, "/sys", "/dev"); }
void BM_NoKeySearchVsFloor_Daemon(benchmark::State& state) {
  std::string error;
  keysim::DaemonLauncher* daemon = DaemonWith(kNoKeys, error);
  if (daemon == nullptr) return state.SkipWithError(error.c_str());
  SearchAgainstFloor(state, daemon->tree(), daemon->mountPoint());
}
BENCHMARK(BM_NoKeySearchVsFloor_ThisMachine);
BENCHMARK(BM_NoKeySearchVsFloor_Daemon);

}  // namespace

BENCHMARK_MAIN();
