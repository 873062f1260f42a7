// One command round trip through the library over FUSE against the same
// system calls made by hand, and key discovery with and without keys; a
// search with no key against the floor of the system calls it can't avoid.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/linux/volume_figures.h"
#include "keylib/presets.h"
#include "keysim/daemon/launcher.h"
#include "list_devices.h"
#include "loop_volumes.h"
#include "search_floor.h"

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
  keylib::KeyLibrary library(os, keylib::presets::Zelk());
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
  keylib::KeyLibrary library(os, keylib::presets::Zelk());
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
  keylib::KeyLibrary library(os, keylib::presets::Zelk());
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

// What the floor reads of the machine's block volumes besides the listing:
// the kernel's lists (procRoot; none for a tree of one's own), one statfs a
// mounted FAT, one boot sector an unmounted volume large enough for a key's
// FAT; of the volumes that get drive letters, as the search reaches no other.
struct FloorVolumes {
  std::string procRoot;
  bool mountTable = false;
  std::vector<const char*> mountPoints;
  std::vector<const char*> bootSectors;
};

// The block nodes that get drive letters (found out before any timing).
std::set<std::string> LetteredNodes() {
  keylib::LinuxPlatform os;
  char list[1024];
  const uint32_t length = std::min<uint32_t>(os.LogicalDriveStrings(list, sizeof list), sizeof list);
  std::set<std::string> nodes;
  for (uint32_t at = 0; at + 4 <= length; at += 4) {
    nodes.insert(os.DeviceFileName((std::string("\\\\.\\") + list[at] + ":").c_str()));
  }
  return nodes;
}

// Whether one of them is large enough for a key's FAT: then a search must
// ask the mount table.
bool HoldsAKeysFat(const std::set<std::string>& nodes) {
  for (const std::string& node : nodes) {
    std::ifstream size("/sys/class/block/" + node.substr(node.find_last_of('/') + 1) + "/size");
    uint64_t sectors = 0;
    if (size >> sectors && sectors * 512 >= keylib::kLeastKeyVolumeBytes) return true;
  }
  return false;
}

FloorVolumes MachineVolumes(const keytools_bench::LoopVolumes* volumes) {
  const std::set<std::string> lettered = LetteredNodes();
  FloorVolumes floor{"/proc", HoldsAKeysFat(lettered), {}, {}};
  if (volumes == nullptr) return floor;
  for (const keytools_bench::LoopVolumes::Volume& volume : volumes->Volumes()) {
    if (lettered.count(volume.node) == 0) continue;
    if (!volume.mountPoint.empty() && volume.fat) floor.mountPoints.push_back(volume.mountPoint.c_str());
    if (volume.mountPoint.empty() && volume.large) floor.bootSectors.push_back(volume.node.c_str());
  }
  return floor;
}

void ReadFloorVolumes(const FloorVolumes& volumes) {
  if (!volumes.procRoot.empty()) search_floor_volume_lists(volumes.procRoot.c_str(), volumes.mountTable ? 1 : 0);
  search_floor_statfs(volumes.mountPoints.data(), static_cast<int>(volumes.mountPoints.size()));
  search_floor_boot_sectors(volumes.bootSectors.data(), static_cast<int>(volumes.bootSectors.size()));
}

// LocateKey with no key through the library, the floor (search_floor.c) and
// the floor of a search that opens the 256 driver device names take turns,
// who goes first rotating round by round, so all meet the same load; the
// counters are the medians and the library's ratio to each floor.
void SearchAgainstFloor(benchmark::State& state, const std::string& sysRoot, const std::string& devRoot,
                        const FloorVolumes& volumes) {
  keylib::LinuxPlatform os(sysRoot, devRoot);
  keylib::KeyLibrary library(os, keylib::presets::Zelk());
  std::vector<double> libraryTimes, floorTimes, opensFloorTimes;
  int32_t result = 0;
  const std::function<void()> runs[] = {
      [&] {
        char path[keylib::kKeyPathSize];
        libraryTimes.push_back(Microseconds([&] { result = library.LocateKey(0, path); }));
      },
      [&] {
        floorTimes.push_back(Microseconds([&] {
          search_floor(sysRoot.c_str(), devRoot.c_str());
          ReadFloorVolumes(volumes);
        }));
      },
      [&] {
        opensFloorTimes.push_back(Microseconds([&] {
          search_floor_of_opens(sysRoot.c_str(), devRoot.c_str());
          ReadFloorVolumes(volumes);
        }));
      },
  };
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < std::size(runs); ++i) runs[(first + i) % std::size(runs)]();
    first = (first + 1) % std::size(runs);
    if (result != keylib::kResultNoSuchKey) return state.SkipWithError("a key was found");
  }
  const double lib = Median(libraryTimes), floor = Median(floorTimes), opensFloor = Median(opensFloorTimes);
  state.counters["library_us"] = lib;
  state.counters["floor_us"] = floor;
  state.counters["ratio"] = floor > 0 ? lib / floor : 0;
  state.counters["opens_floor_us"] = opensFloor;
  state.counters["ratio_to_opens_floor"] = opensFloor > 0 ? lib / opensFloor : 0;
}
void BM_NoKeySearchVsFloor_ThisMachine(benchmark::State& state) {
  SearchAgainstFloor(state, "/sys", "/dev", MachineVolumes(nullptr));
}
void BM_NoKeySearchVsFloor_Daemon(benchmark::State& state) {
  std::string error;
  keysim::DaemonLauncher* daemon = DaemonWith(kNoKeys, error);
  if (daemon == nullptr) return state.SkipWithError(error.c_str());
  SearchAgainstFloor(state, daemon->tree(), daemon->mountPoint(), FloorVolumes{});
}
BENCHMARK(BM_NoKeySearchVsFloor_ThisMachine);
BENCHMARK(BM_NoKeySearchVsFloor_Daemon);

// The extra volumes of the benchmarks below, made for their count and kept
// until another count is asked for or the program ends; a signal that ends
// the run takes them down too.
std::unique_ptr<keytools_bench::LoopVolumes>& CurrentVolumes() {
  static std::unique_ptr<keytools_bench::LoopVolumes> volumes;
  return volumes;
}

void TakeVolumesDown(int signalNumber) {
  CurrentVolumes().reset();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// count extra volumes on the machine; nullptr (with the reason) when they can't be had.
const keytools_bench::LoopVolumes* ExtraVolumes(int count, std::string& error, bool smallOnly = false) {
  auto& volumes = CurrentVolumes();
  static int made = -1;
  static bool madeSmallOnly = false;
  if (made != count || madeSmallOnly != smallOnly) {
    volumes.reset();
    made = -1;
    if (::geteuid() != 0) {
      error = "extra volumes need root";
      return nullptr;
    }
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) std::signal(signalNumber, TakeVolumesDown);
    volumes = keytools_bench::LoopVolumes::Make(count, smallOnly, error);
    if (!volumes) return nullptr;
    made = count;
    madeSmallOnly = smallOnly;
  }
  return volumes.get();
}

void Describe(benchmark::State& state, const keytools_bench::LoopVolumes& volumes) {
  state.counters["unmounted"] = volumes.unmounted;
  state.counters["vfat"] = volumes.vfat;
  state.counters["ext4"] = volumes.ext4;
}

// The same with range(0) extra block volumes: small loop devices, a third
// each unmounted, mounted vfat (of a geometry no key has) and mounted ext4.
// The floor adds one statfs per mounted vfat volume, and one boot sector per
// large volume this kernel could not mount, of those that get letters.
void BM_NoKeySearchVsFloor_ExtraVolumes(benchmark::State& state) {
  std::string error;
  const keytools_bench::LoopVolumes* volumes = ExtraVolumes(static_cast<int>(state.range(0)), error);
  if (volumes == nullptr) return state.SkipWithError(error.c_str());
  SearchAgainstFloor(state, "/sys", "/dev", MachineVolumes(volumes));
  Describe(state, *volumes);
}
BENCHMARK(BM_NoKeySearchVsFloor_ExtraVolumes)->Arg(0)->Arg(8)->Arg(24)->Arg(64);

// range(0) small unmounted volumes only, none of which can hold a key's FAT:
// the search reads none of them.
void BM_NoKeySearchVsFloor_SmallUnmountedVolumes(benchmark::State& state) {
  std::string error;
  const keytools_bench::LoopVolumes* volumes = ExtraVolumes(static_cast<int>(state.range(0)), error, true);
  if (volumes == nullptr) return state.SkipWithError(error.c_str());
  SearchAgainstFloor(state, "/sys", "/dev", MachineVolumes(volumes));
  Describe(state, *volumes);
}
BENCHMARK(BM_NoKeySearchVsFloor_SmallUnmountedVolumes)->Arg(8)->Arg(24);

// Where a search with no key on this machine spends its time: its steps
// through the platform one by one, the floor's parts and the 256 opens of a
// search that doesn't list the driver devices, each timed in every round (the
// first part rotating), medians in microseconds; range(0) extra volumes as
// above.
void BM_NoKeySearchParts_ThisMachine(benchmark::State& state) {
  std::string error;
  const keytools_bench::LoopVolumes* volumes = ExtraVolumes(static_cast<int>(state.range(0)), error);
  if (volumes == nullptr && state.range(0) != 0) return state.SkipWithError(error.c_str());
  const FloorVolumes floorVolumes = MachineVolumes(volumes);
  if (volumes != nullptr) Describe(state, *volumes);
  keylib::LinuxPlatform os;
  const auto driveQueries = [&] {
    char list[1024];
    const uint32_t length = std::min<uint32_t>(os.LogicalDriveStrings(list, sizeof list), sizeof list);
    for (uint32_t at = 0; at + 4 <= length; at += 4) {
      keylib::DiskFreeSpace space;
      if (os.DriveType(list + at) != keylib::kDriveCdrom) os.GetDiskFreeSpace(list + at, space);
    }
  };
  keylib::KeyLibrary library(os, keylib::presets::Zelk());
  const auto driverDevices = [&] {
    char path[keylib::kKeyPathSize];
    int32_t counter = 0;
    library.ScanDriverDevices(0, counter, path);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> parts = {
      {"disk_set_us", [&] { os.OpenInterfaceSet(keylib::InterfaceClass::Disk); }},
      {"drives_us", driveQueries},
      {"driver_devices_us", driverDevices},
      {"floor_listing_us", [] { search_floor_listing("/sys"); }},
      {"floor_driver_devices_us", [] { search_floor_device_listing("/dev"); }},
      {"floor_opens_us", [] { search_floor_opens("/dev"); }},
      {"floor_volumes_us", [&] { ReadFloorVolumes(floorVolumes); }},
  };
  std::vector<std::vector<double>> times(parts.size());
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::size_t part = (first + i) % parts.size();
      times[part].push_back(Microseconds(parts[part].second));
    }
    first = (first + 1) % parts.size();
  }
  for (std::size_t part = 0; part < parts.size(); ++part) state.counters[parts[part].first] = Median(times[part]);
}
BENCHMARK(BM_NoKeySearchParts_ThisMachine)->Arg(0)->Arg(8)->Arg(24)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
