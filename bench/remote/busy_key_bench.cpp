// Reads of key 1 through lockserver while key 0's device is held by another
// process, against the same reads while nobody holds it (README.md).
//
// One client reads key 1 over a kept connection, one request after another;
// another reads key 0 the same way all along, so that lockserver always has
// key 0's reads to make. Phases of PHASE seconds take turns: quiet, then held
// (a child process opens key 0's device and keeps its flock), ROUNDS times.
// Printed: each phase's key 1 p50 and p99 and key 0's answers, then the
// medians of the phases' p50 of each kind and their ratio (goal: held at most
// 2x quiet).
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_channel.h"
#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "keylib/remote_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kPort = 14774;

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::vector<uint8_t> ReadRequest(const std::string& path) {
  return keylib::remote::EncodeRequest(keylib::remote::Request::ReadIdVersion,
                                       std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size()));
}

// One read over channel: -1 when the connection failed, else the result.
// A failed read's reply has no payload.
int32_t Read(bench::Channel& channel, const std::vector<uint8_t>& request) {
  uint8_t header[keylib::remote::kReplyHeaderSize];
  keylib::remote::ReplyHeader parsed;
  if (!channel.Exchange(request, header) ||
      !keylib::remote::ParseReplyHeader(header, keylib::remote::Request::ReadIdVersion, parsed))
    return -1;
  std::vector<uint8_t> payload(parsed.payloadLength);
  if (!channel.Exchange({}, payload)) return -1;
  return parsed.result;
}

pid_t StartServer(const char* lockserver) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string listen = "127.0.0.1:" + std::to_string(kPort);
    execl(lockserver, lockserver, "--listen", listen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// A child process that opens device, takes its flock and keeps it until
// killed; returns once it holds it.
pid_t HoldDevice(const std::string& device) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "L", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  const bool held = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!held) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

struct Phase {
  bool held = false;
  std::vector<double> key1;  // microseconds
  int key1Failures = 0, key0Answered = 0, key0Failed = 0;
};

struct Readers {
  std::mutex mutex;
  Phase* phase = nullptr;
  std::atomic<bool> stop{false};
  void Note(const std::function<void(Phase&)>& note) {
    std::lock_guard lock(mutex);
    if (phase != nullptr) note(*phase);
  }
};

void ReadKey1(Readers& readers, const std::vector<uint8_t>& request) {
  bench::Channel channel;
  if (!channel.Open({kPort, nullptr})) return;
  while (!readers.stop) {
    const auto start = Clock::now();
    const int32_t result = Read(channel, request);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    readers.Note([&](Phase& p) { result == 0 ? p.key1.push_back(us) : void(++p.key1Failures); });
    if (result == -1) return;
  }
}

void ReadKey0(Readers& readers, const std::vector<uint8_t>& request) {
  bench::Channel channel;
  if (!channel.Open({kPort, nullptr})) return;
  while (!readers.stop) {
    const int32_t result = Read(channel, request);
    readers.Note([&](Phase& p) { ++(result == 0 ? p.key0Answered : p.key0Failed); });
    if (result == -1) return;
  }
}

double MedianP50(const std::vector<Phase>& phases, bool held) {
  std::vector<double> p50s;
  for (const Phase& p : phases)
    if (p.held == held) p50s.push_back(Percentile(p.key1, 0.5));
  return Percentile(p50s, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: keysim-run --key driver:0 --key driver:1 -- busy_key_bench LOCKSERVER [PHASE_SECONDS [ROUNDS]]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const auto span = std::chrono::milliseconds(argc >= 3 ? std::max(1, std::atoi(argv[2])) * 1000 : 4000);
  const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 3;
  keylib::LinuxPlatform os;
  keylib::KeyLibrary probe(os, keylib::presets::Zelk());
  std::vector<std::string> keys;
  probe.LocateAll(keys);
  if (keys.size() < 2) {
    std::fprintf(stderr, "needs keys 0 and 1: run inside keysim-run with two keys\n");
    return 77;
  }
  const std::string device0 = os.DeviceFileName(keys[0].c_str());
  const pid_t server = StartServer(argv[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (waitpid(server, nullptr, WNOHANG) == server) {
    std::fprintf(stderr, "lockserver could not start: is port %u free?\n", kPort);
    return 1;
  }

  std::vector<Phase> phases(static_cast<std::size_t>(2 * rounds));
  Readers readers;
  std::thread key0([&] { ReadKey0(readers, ReadRequest(keys[0])); });
  std::thread key1([&] { ReadKey1(readers, ReadRequest(keys[1])); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both connected, keys opened
  for (std::size_t i = 0; i < phases.size(); ++i) {
    Phase& phase = phases[i];
    phase.held = i % 2 == 1;
    const pid_t holder = phase.held ? HoldDevice(device0) : 0;
    if (holder < 0) {
      std::fprintf(stderr, "could not hold %s\n", device0.c_str());
      break;
    }
    {
      std::lock_guard lock(readers.mutex);
      readers.phase = &phase;
    }
    std::this_thread::sleep_for(span);
    {
      std::lock_guard lock(readers.mutex);
      readers.phase = nullptr;
    }
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
  }
  readers.stop = true;
  kill(server, SIGTERM);  // ends the readers' connections
  key0.join();
  key1.join();
  waitpid(server, nullptr, 0);

  std::printf("key 0 %s (device %s), key 1 %s; %lld ms a phase\n\n", keys[0].c_str(), device0.c_str(),
              keys[1].c_str(), static_cast<long long>(span.count()));
  std::printf("| phase | key 0 | key 1 reads | key 1 p50 us | key 1 p99 us | key 1 failures | key 0 answered | key 0 failed |\n"
              "|---:|---|---:|---:|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const Phase& p = phases[i];
    std::printf("| %zu | %s | %zu | %.0f | %.0f | %d | %d | %d |\n", i + 1, p.held ? "held" : "quiet", p.key1.size(),
                Percentile(p.key1, 0.5), Percentile(p.key1, 0.99), p.key1Failures, p.key0Answered, p.key0Failed);
  }
  const double quiet = MedianP50(phases, false), held = MedianP50(phases, true);
  std::printf("\nkey 1 p50, median of the phases: quiet %.0f us, key 0 held %.0f us: %.2fx (goal <= 2x)\n", quiet,
              held, quiet > 0 ? held / quiet : 0);
  return 0;
}
