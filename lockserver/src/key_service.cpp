// Running requests against the local keys.
#include "key_service.h"


#include "keylib/protocol.h"
#include "metrics.h"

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
      search_([&discovery] { return SearchKeys(discovery); }, clock),
      worker_([&commands] { commands.CloseKeptKeys(); }, kKeyRestBeforeClosing) {
  commands_.KeepKeysOpen(true);
}

std::vector<uint8_t> KeyService::Serve(const keylib::remote::RequestHeader& header,
                                       std::span<const uint8_t> payload) {
  std::vector<uint8_t> outputs;
  int32_t result = keylib::kResultPathNotOpened;  // a key path with a zero byte never opens
  if (keylib::remote::RequestPayloadValid(header.code, payload))
    result = Run(header.code, payload, outputs);
  ServiceMetrics().CountRequest(header.code, result);
  if (result != keylib::kResultSuccess) outputs.clear();
  const auto acknowledged =
      static_cast<uint16_t>(keylib::remote::kRequestHeaderSize + payload.size());
  return keylib::remote::EncodeReply(header.code, acknowledged, result, outputs);
}

int32_t KeyService::Run(Request code, std::span<const uint8_t> payload,
                        std::vector<uint8_t>& outputs) {
  if (code == Request::LocateKey)
    return Locate(static_cast<int32_t>(keylib::LoadLe32(payload.data())), outputs);
  const std::string path(payload.begin(), payload.end());
  if (!IsKnownPath(path)) return keylib::kResultPathNotOpened;
  // The same read of the same key, asked while another waits its turn,
  // shares that one's exchange: it starts after both were asked.
  const std::string same = static_cast<char>(code) + path;
  KeyWorker::Answer answer = worker_.Run(
      [&] {
        ServiceMetrics().CountKeyExchange();
        KeyWorker::Answer read;
        read.result = Read(code, path, read.outputs);
        return read;
      },
      same);
  outputs = std::move(answer.outputs);
  return answer.result;
}

int32_t KeyService::Locate(int32_t n, std::vector<uint8_t>& outputs) {
  const SearchPointer found = search_.Fresh();
  if (n < 0 || static_cast<std::size_t>(n) >= found->paths.size()) return keylib::kResultNoSuchKey;
  const std::string& path = found->paths[static_cast<std::size_t>(n)];
  outputs.assign(path.begin(), path.end());
  return keylib::kResultSuccess;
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

bool KeyService::IsKnownPath(const std::string& path) {
  const SearchPointer last = search_.Last();
  if (last && clock_() - last->startedAt < kKnownPathLifetime) return last->Has(path);
  if (last && last->Has(path)) return search_.Refresh()->Has(path);
  return search_.Fresh()->Has(path);
}

std::vector<uint8_t> RefusalReply(std::span<const uint8_t> header, std::size_t acknowledged) {
  const auto code = static_cast<Request>(header.size() > 3 ? header[3] : 0);
  return keylib::remote::EncodeReply(code, static_cast<uint16_t>(acknowledged),
                                     keylib::kResultRemoteLength, {});
}

}  // namespace lockserver
