// A service found over DNS-SD as lockctl shows it: what its TXT records say,
// the address --remote takes, the order and the text and JSON forms.
#include <gtest/gtest.h>

#include "lockctl/found_service.h"

namespace lockctl {
namespace {

TEST(FoundService, ReadsTxtRecords) {
  const struct {
    std::vector<std::string> records;
    TlsMode tls;
    int proto;
  } cases[] = {
      {{"txtvers=1", "proto=1", "tls=required"}, TlsMode::Required, 1},
      {{"TLS=none", "Proto=2"}, TlsMode::None, 2},
      {{}, TlsMode::Unknown, 0},
      {{"tls", "proto", "tls=", "proto="}, TlsMode::Unknown, 0},
      {{"tls=Required", "proto=1x", "proto=0"}, TlsMode::Unknown, 0},
      {{"tlsx=none", "protocol=1", "proto=99999999999"}, TlsMode::Unknown, 0},
      {{"tls=none", "tls=required"}, TlsMode::Required, 0},  // the last one counts
  };
  for (const auto& c : cases) {
    FoundService service;
    ApplyTxt(c.records, service);
    EXPECT_EQ(service.tls, c.tls) << testing::PrintToString(c.records);
    EXPECT_EQ(service.proto, c.proto) << testing::PrintToString(c.records);
  }
}

TEST(FoundService, SortsAndDropsRepeats) {
  std::vector<FoundService> services = {
      {"lockserver on b", "b.local", "fd00::2", 4770},
      {"lockserver on b", "b.local", "10.0.0.2", 4770},
      {"lockserver on a", "a.local", "10.0.0.9", 4771},
      {"lockserver on a", "a.local", "10.0.0.10", 4770},
      {"lockserver on b", "b.local", "10.0.0.2", 4770},  // seen on a second interface
  };
  SortUnique(services);
  std::vector<std::string> order;
  for (const auto& s : services) order.push_back(s.name + " " + RemoteText(s));
  EXPECT_EQ(order, (std::vector<std::string>{"lockserver on a 10.0.0.10:4770", "lockserver on a 10.0.0.9:4771",
                                             "lockserver on b 10.0.0.2:4770", "lockserver on b [fd00::2]:4770"}));
}

TEST(FoundService, TextAndJson) {
  const struct {
    FoundService service;
    const char* line;
    const char* json;
  } cases[] = {
      {{"lockserver on a", "a.local", "10.79.0.1", 4770, TlsMode::Required, 1},
       "10.79.0.1:4770  tls=required  proto=1  lockserver on a (a.local)",
       R"({"name":"lockserver on a","host":"a.local","address":"10.79.0.1","port":4770,)"
       R"("remote":"10.79.0.1:4770","tls":"required","proto":1})"},
      {{"x\x1b[2J", "b.local", "fe80::1%eth0", 1, TlsMode::Unknown, 0},
       "[fe80::1%eth0]:1  tls=?  proto=?  x\\x1B[2J (b.local)",
       R"({"name":"x\u001B[2J","host":"b.local","address":"fe80::1%eth0","port":1,)"
       R"("remote":"[fe80::1%eth0]:1","tls":null,"proto":null})"},
      {{"c", "c.local", "fd00::3", 4770, TlsMode::None, 1}, "[fd00::3]:4770  tls=none  proto=1  c (c.local)",
       R"({"name":"c","host":"c.local","address":"fd00::3","port":4770,)"
       R"("remote":"[fd00::3]:4770","tls":"none","proto":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceLine(c.service), c.line);
    EXPECT_EQ(ServiceJson(c.service), c.json);
  }
}

}  // namespace
}  // namespace lockctl
