#include "lockctl/found_service.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "keylib/ascii.h"
#include "lockctl/json.h"
#include "lockctl/printable.h"

namespace lockctl {
namespace {

bool SameKey(std::string_view record, std::string_view key) {
  if (record.size() <= key.size() || record[key.size()] != '=') return false;
  return std::equal(key.begin(), key.end(), record.begin(), [](char a, char b) {
    return (a | 0x20) == (b | 0x20);
  });
}

TlsMode ParseTls(std::string_view value) {
  if (value == "required") return TlsMode::Required;
  if (value == "none") return TlsMode::None;
  return TlsMode::Unknown;
}

int ParseProto(std::string_view value) {
  int proto = 0;
  keylib::ParseWholeNumber(value, proto, {.low = 1, .high = 255});
  return proto;
}

bool IsIpv6(const FoundService& service) { return service.address.find(':') != std::string::npos; }

auto SortKey(const FoundService& s) { return std::tie(s.name, s.address, s.port); }

const char* TlsName(TlsMode tls) {
  switch (tls) {
    case TlsMode::Required: return "required";
    case TlsMode::None: return "none";
    case TlsMode::Unknown: break;
  }
  return nullptr;
}

}  // namespace

void ApplyTxt(const std::vector<std::string>& records, FoundService& service) {
  for (const std::string& record : records) {
    const std::string_view text = record;
    if (SameKey(text, "tls")) service.tls = ParseTls(text.substr(4));
    if (SameKey(text, "proto")) service.proto = ParseProto(text.substr(6));
  }
}

std::string RemoteText(const FoundService& service) {
  const std::string port = ":" + std::to_string(service.port);
  return IsIpv6(service) ? "[" + service.address + "]" + port : service.address + port;
}

void SortUnique(std::vector<FoundService>& services) {
  std::sort(services.begin(), services.end(), [](const FoundService& a, const FoundService& b) {
    if (a.name != b.name) return a.name < b.name;
    if (IsIpv6(a) != IsIpv6(b)) return !IsIpv6(a);
    return SortKey(a) < SortKey(b);
  });
  const auto same = [](const FoundService& a, const FoundService& b) { return SortKey(a) == SortKey(b); };
  services.erase(std::unique(services.begin(), services.end(), same), services.end());
}

std::string ServiceLine(const FoundService& service) {
  const char* tls = TlsName(service.tls);
  return Printable(RemoteText(service)) + "  tls=" + (tls ? tls : "?") +
         "  proto=" + (service.proto ? std::to_string(service.proto) : "?") + "  " +
         Printable(service.name) + " (" + Printable(service.host) + ")";
}

std::string ServiceJson(const FoundService& service) {
  JsonObject object;
  object.String("name", service.name).String("host", service.host)
      .String("address", service.address).Number("port", service.port)
      .String("remote", RemoteText(service));
  if (const char* tls = TlsName(service.tls)) object.String("tls", tls);
  else object.Null("tls");
  if (service.proto) object.Number("proto", service.proto);
  else object.Null("proto");
  return object.str();
}

}  // namespace lockctl
