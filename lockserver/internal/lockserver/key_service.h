// What the key service does with one complete request: run it against the
// keys of this machine through the library (local mode, under the shared key
// lock like any program) and build the reply. No sockets here.
//
// Only the four reading requests exist; nothing that writes to a key can be
// asked for. A read names a key path, and only a path this machine's own
// discovery handed out is served: a client can't make the service send key
// commands to some other disk.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/remote_protocol.h"
#include "lockserver/key_search.h"
#include "lockserver/key_worker.h"

namespace lockserver {

// Keys looked for in one search. A read is served for a key path that a
// search of this machine found within kKnownPathLifetime; after that the
// next read of it searches again (the others go on meanwhile). A path the
// last search didn't find is refused from that search while it is younger
// than kKnownPathLifetime, else after a fresh one.
inline constexpr int32_t kMaxServedKeys = 64;
inline constexpr std::chrono::milliseconds kKnownPathLifetime{2000};
// The keys' devices stay open from one read to the next (half of an
// exchange's round trips to the device are its open and close); they are
// closed once no read has run for kKeyRestBeforeClosing, so that an idle
// service holds no device.
inline constexpr std::chrono::milliseconds kKeyRestBeforeClosing{1000};

// The paths of the keys on this machine, key 0 first (at most
// kMaxServedKeys): the one place that enumerates keys.
std::vector<std::string> SearchKeys(keylib::KeyLibrary& library);

class KeyService {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // commands runs the key commands, one at a time in the order they came,
  // keeping the keys open (see kKeyRestBeforeClosing); a command whose key's
  // device someone else holds waits for it beside the others' commands, not
  // in their way;
  // discovery runs the key searches (LocateKey requests and the checks of
  // key paths) beside them, so that a search never holds up a command. Each
  // library has a platform of its own.
  KeyService(keylib::KeyLibrary& commands, keylib::KeyLibrary& discovery,
             Clock clock = std::chrono::steady_clock::now);

  // Serves a request whose header checked out. The reply acknowledges the
  // whole request. done is called exactly once: before Serve returns, or on
  // the key's worker or the search's thread; it must not wait for anything.
  using Reply = std::function<void(std::vector<uint8_t>)>;
  void Serve(const keylib::remote::RequestHeader& header, std::span<const uint8_t> payload,
             Reply done);

 private:
  // Where a read's key path stands against the searches.
  enum class PathCheck { Known, Unknown, NeedsSearch, NeedsRefresh };
  PathCheck CheckPath(const std::string& path);
  using Answered = std::function<void(int32_t result, std::vector<uint8_t> outputs)>;
  void ServeRead(keylib::remote::Request code, const std::string& path, Answered answer);
  void Exchange(keylib::remote::Request code, const std::string& path, Answered answer);
  int32_t Read(keylib::remote::Request code, const std::string& path,
               std::vector<uint8_t>& outputs);

  keylib::KeyLibrary& commands_;
  Clock clock_;
  // The search's thread hands reads to the worker: it stops first.
  KeyWorker worker_;
  KeySearch search_;
};

// The reply to a request refused at its header: only the header bytes that
// were read are acknowledged, so the client reports -2003.
std::vector<uint8_t> RefusalReply(std::span<const uint8_t> header, std::size_t acknowledged);

}  // namespace lockserver
