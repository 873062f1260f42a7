// Running requests against the local keys.
#include "lockserver/key_service.h"

#include <cerrno>

#include "keylib/protocol.h"
#include "lockserver/metrics.h"

namespace lockserver {

using keylib::remote::Request;

std::vector<std::string> SearchKeys(keylib::KeyLibrary& library) {
  const SearchTimer timer;
  std::vector<std::string> found;
  library.LocateAll(found);
  if (found.size() > static_cast<std::size_t>(kMaxServedKeys)) found.resize(kMaxServedKeys);
  for (const std::string& path : found) ServiceMetrics().CountKeyFound(library.SelectRoute(path.c_str()));
  return found;
}

KeyService::KeyService(keylib::KeyLibrary& commands, keylib::KeyLibrary& discovery, Clock clock)
    : commands_(commands),
      clock_(clock),
      worker_([&commands] { commands.CloseKeptKeys(); }, kKeyRestBeforeClosing,
              keylib::kDeviceLockWait),
      search_([&discovery] { return SearchKeys(discovery); }, clock) {
  commands_.KeepKeysOpen(true);
  // The worker waits for a busy device itself, going on with the other keys.
  commands_.SetDeviceLockWait(std::chrono::milliseconds{0});
}

namespace {

std::vector<uint8_t> CountedReply(Request code, uint16_t acknowledged, int32_t result,
                                  std::vector<uint8_t> outputs) {
  ServiceMetrics().CountRequest(code, result);
  if (result != keylib::kResultSuccess) outputs.clear();
  return keylib::remote::EncodeReply(code, acknowledged, result, outputs);
}

int32_t Located(const SearchResult& found, int32_t n, std::vector<uint8_t>& outputs) {
  if (n < 0 || static_cast<std::size_t>(n) >= found.paths.size()) return keylib::kResultNoSuchKey;
  const std::string& path = found.paths[static_cast<std::size_t>(n)];
  outputs.assign(path.begin(), path.end());
  return keylib::kResultSuccess;
}

}  // namespace

void KeyService::Serve(const keylib::remote::RequestHeader& header,
                       std::span<const uint8_t> payload, Reply done) {
  const Request code = header.code;
  const auto acknowledged =
      static_cast<uint16_t>(keylib::remote::kRequestHeaderSize + payload.size());
  Answered answer = [code, acknowledged, done = std::move(done)](int32_t result,
                                                                  std::vector<uint8_t> outputs) {
    done(CountedReply(code, acknowledged, result, std::move(outputs)));
  };
  // A key path with a zero byte never opens.
  if (!keylib::remote::RequestPayloadValid(code, payload))
    return answer(keylib::kResultPathNotOpened, {});
  if (code == Request::LocateKey) {
    const auto n = static_cast<int32_t>(keylib::LoadLe32(payload.data()));
    return search_.FreshThen([n, answer = std::move(answer)](SearchPointer found) {
      std::vector<uint8_t> outputs;
      const int32_t result = Located(*found, n, outputs);
      answer(result, std::move(outputs));
    });
  }
  ServeRead(code, std::string(payload.begin(), payload.end()), std::move(answer));
}

void KeyService::ServeRead(Request code, const std::string& path, Answered answer) {
  const auto exchangeIfFound = [this, code, path, answer](SearchPointer found) {
    if (found && found->Has(path)) return Exchange(code, path, answer);
    answer(keylib::kResultPathNotOpened, {});
  };
  switch (CheckPath(path)) {
    case PathCheck::Known: return Exchange(code, path, std::move(answer));
    case PathCheck::Unknown: return answer(keylib::kResultPathNotOpened, {});
    case PathCheck::NeedsRefresh: return search_.RefreshThen(exchangeIfFound);
    case PathCheck::NeedsSearch: return search_.FreshThen(exchangeIfFound);
  }
}

// The same read of the same key, asked while another waits its turn,
// shares that one's exchange: it starts after both were asked. A read whose
// key's device another holds is asked again by the worker, within the
// device lock's wait, while the other keys' reads go on.
void KeyService::Exchange(Request code, const std::string& path, Answered answer) {
  worker_.Submit(
      [this, code, path] {
        KeyWorker::Answer read;
        read.result = Read(code, path, read.outputs);
        read.busy = commands_.LastCommandErrorNumber() == EBUSY;
        if (!read.busy) ServiceMetrics().CountKeyExchange();
        return read;
      },
      static_cast<char>(code) + path,
      [answer = std::move(answer)](const KeyWorker::Answer& read) {
        answer(read.result, read.outputs);
      });
}

int32_t KeyService::Read(Request code, const std::string& path, std::vector<uint8_t>& outputs) {
  int32_t result = keylib::kResultNotConfirmed;
  if (code == Request::ReadIdVersion) {
    uint32_t id = 0;
    int32_t version = 0;
    result = commands_.ReadIdVersion(id, version, path.c_str(), true);
    outputs.resize(8);
    keylib::StoreLe32(outputs.data(), id);
    keylib::StoreLe32(outputs.data() + 4, static_cast<uint32_t>(version));
  } else if (code == Request::ReadLongId) {
    outputs.resize(keylib::kLongIdSize);
    char text[keylib::kLongIdTextSize];
    result = commands_.ReadLongId(outputs.data(), text, path.c_str());
  } else if (code == Request::ReadRunTime) {
    uint32_t periods = 0, countdown = 0;
    result = commands_.ReadRunTime(periods, countdown, path.c_str());
    outputs.resize(8);
    keylib::StoreLe32(outputs.data(), periods);
    keylib::StoreLe32(outputs.data() + 4, countdown);
  }
  return result;
}

KeyService::PathCheck KeyService::CheckPath(const std::string& path) {
  const SearchPointer last = search_.Last();
  if (last && clock_() - last->startedAt < kKnownPathLifetime)
    return last->Has(path) ? PathCheck::Known : PathCheck::Unknown;
  return last && last->Has(path) ? PathCheck::NeedsRefresh : PathCheck::NeedsSearch;
}

std::vector<uint8_t> RefusalReply(std::span<const uint8_t> header, std::size_t acknowledged) {
  const auto code = static_cast<Request>(header.size() > 3 ? header[3] : 0);
  return keylib::remote::EncodeReply(code, static_cast<uint16_t>(acknowledged),
                                     keylib::kResultRemoteLength, {});
}

}  // namespace lockserver
