// What lockserver announces: its instance name fits a DNS label, its TXT
// records name the wire format and whether TLS is required.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "keylib/linux/posix_io.h"
#include "lockserver/announce.h"
#include "lockserver/listeners.h"

namespace lockserver {
namespace {

TEST(Announce, InstanceNameFitsALabel) {
  const struct {
    std::string host;
    std::size_t kept;  // bytes of host in the name
  } cases[] = {
      {"box", 3},
      {std::string(63, 'h'), 49},
      // "锁" is 3 bytes: the first one ends at byte 63 or would end at 64.
      {std::string(46, 'h').append("锁锁"), 49},
      {std::string(47, 'h').append("锁锁"), 47},
  };
  for (const auto& c : cases) {
    const std::string name = InstanceName(c.host);
    EXPECT_EQ(name, "lockserver on " + c.host.substr(0, c.kept)) << c.host;
    EXPECT_LE(name.size(), 63u);
  }
}

TEST(Announce, TxtRecords) {
  EXPECT_EQ(TxtRecords(true), (std::vector<std::string>{"txtvers=1", "proto=1", "tls=required"}));
  EXPECT_EQ(TxtRecords(false), (std::vector<std::string>{"txtvers=1", "proto=1", "tls=none"}));
}

uint16_t BoundPort(int fd) {
  sockaddr_in6 address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin6_port);
}

// The announced port is that of the first socket beyond loopback.
TEST(Announce, PortBeyondLoopback) {
  std::string error;
  keylib::FileDescriptor loopback4(BindListener("127.0.0.1", 0, error));
  keylib::FileDescriptor loopback6(BindListener("::1", 0, error));
  keylib::FileDescriptor wildcard(BindListener("::", 0, error));
  ASSERT_TRUE(loopback4.valid() && loopback6.valid() && wildcard.valid()) << error;
  EXPECT_EQ(PortBeyondLoopback({loopback4.get(), loopback6.get()}), 0);
  EXPECT_EQ(PortBeyondLoopback({loopback4.get(), wildcard.get(), loopback6.get()}), BoundPort(wildcard.get()));
  EXPECT_NE(BoundPort(wildcard.get()), 0);
}

}  // namespace
}  // namespace lockserver
