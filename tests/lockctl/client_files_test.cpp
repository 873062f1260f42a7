// The client file and the server list: what a line means, which file wins,
// and errors that name the file and the line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lockctl/client_config.h"
#include "lockctl/server_list.h"

namespace lockctl {
namespace {

struct ClientCase {
  const char* name;
  const char* text;
  const char* certificate;  // after applying the text over {"", "", "/etc/ca.pem"}
  const char* peerCa;
  const char* error;
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class ClientText : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientText, AppliesWhatIsNotSetYet) {
  const ClientCase& c = GetParam();
  keylib::tls::Files files{"", "", "/etc/ca.pem"};
  std::string error;
  EXPECT_EQ(ApplyClientText(c.text, "client.conf", files, error), *c.error == '\0');
  EXPECT_EQ(error, c.error);
  if (*c.error != '\0') return;
  EXPECT_EQ(files.certificate, c.certificate);
  EXPECT_EQ(files.peerCa, c.peerCa);
}

const ClientCase kClientCases[] = {
    {"Empty", "", "", "/etc/ca.pem", ""},
    {"Settings", "# mine\ntls-cert = /a b.pem\n\n  tls-ca=/x.pem\n", "/a b.pem", "/etc/ca.pem", ""},
    {"CommentAfterValue", "tls-cert = /c.pem ; old\n", "/c.pem", "/etc/ca.pem", ""},
    {"UnknownSetting", "tls-cert = /c.pem\ntls-kye = /k\n", "", "", "client.conf:2: unknown setting 'tls-kye'"},
    {"Section", "[tls]\ntls-cert = /c\n", "", "", "client.conf:2: sections are not used ([tls])"},
    {"NotASetting", "tls-cert\n", "", "", "client.conf:1: not a setting (NAME = VALUE)"},
    {"EmptyValue", "\n\ntls-key =\n", "", "", "client.conf:3: tls-key needs a file name"},
};
INSTANTIATE_TEST_SUITE_P(Lockctl, ClientText, ::testing::ValuesIn(kClientCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(LockctlClientFiles, TheUsersFileComesFirst) {
  const auto paths = [](const char* xdg, const char* home) {
    std::vector<std::string> out;
    for (const ClientFile& f : ClientFiles(xdg, home)) out.push_back(f.path + (f.userWritable ? " user" : ""));
    return out;
  };
  EXPECT_EQ(paths("/x", "/h"), (std::vector<std::string>{"/x/keytools/client.conf user", "/etc/keytools/client.conf"}));
  EXPECT_EQ(paths("", "/h"), (std::vector<std::string>{"/h/.config/keytools/client.conf user", "/etc/keytools/client.conf"}));
  EXPECT_EQ(paths("relative", nullptr), (std::vector<std::string>{"/etc/keytools/client.conf"}));
}

class LockctlClientFileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/lockctl-client.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(LockctlClientFileTree, CommandLineThenUserThenMachine) {
  const std::string user = Write("user.conf", "tls-key = /user.key\ntls-ca = /user-ca.pem\n");
  const std::string machine = Write("etc.conf", "tls-cert = /etc.pem\ntls-key = /etc.key\ntls-ca = /etc-ca.pem\n");
  keylib::tls::Files files{"", "", "/given-ca.pem"};
  std::string error;
  ASSERT_TRUE(ReadClientFiles({{dir_ + "/missing.conf", true}, {user, true}, {machine, false}}, files, error))
      << error;
  EXPECT_EQ(files.certificate, "/etc.pem");
  EXPECT_EQ(files.privateKey, "/user.key");
  EXPECT_EQ(files.peerCa, "/given-ca.pem");
}

TEST_F(LockctlClientFileTree, AUserFileIsNotReadThroughALink) {
  const std::string target = Write("target.conf", "tls-cert = /t.pem\n");
  const std::string link = dir_ + "/link.conf";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  keylib::tls::Files files;
  std::string error;
  EXPECT_FALSE(ReadClientFiles({{link, true}}, files, error));
  EXPECT_EQ(error, link + ": a symbolic link, not read");
  EXPECT_TRUE(ReadClientFiles({{link, false}}, files, error));  // the machine's may be a link
  EXPECT_EQ(files.certificate, "/t.pem");
  Write("bad.conf", "tls-cert = /c\nwhat\n");
  EXPECT_FALSE(ReadClientFiles({{dir_ + "/bad.conf", false}}, files, error));
  EXPECT_EQ(error, dir_ + "/bad.conf:2: not a setting (NAME = VALUE)");
}

struct ServerCase {
  const char* name;
  const char* text;
  std::vector<std::string> servers;
  const char* error;
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class ServerLines : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerLines, OneAddressALine) {
  const ServerCase& c = GetParam();
  std::vector<ServerAddress> servers{{"first", 4770}};
  std::string error;
  EXPECT_EQ(ParseServerLines(c.text, "hosts", servers, error), *c.error == '\0');
  EXPECT_EQ(error, c.error);
  std::vector<std::string> texts;
  for (const ServerAddress& s : servers) texts.push_back(s.text());
  if (*c.error == '\0') {
    EXPECT_EQ(texts, c.servers);
  }
}

const ServerCase kServerCases[] = {
    {"Empty", "", {"first:4770"}, ""},
    {"Lines", "# fleet\n10.0.0.1\n\n  b.example:4771  # spare\n[fd00::1]:9\r\n", {"first:4770", "10.0.0.1:4770", "b.example:4771", "[fd00::1]:9"}, ""},
    {"EachOnce", "first\nfirst:4770\n", {"first:4770"}, ""},
    {"BadPort", "a\nb:0\n", {}, "hosts:2: not a service address: 'b:0' ([tls://|plain://]HOST[:PORT])"},
    {"TwoOnALine", "a b\n", {}, "hosts:1: not a service address: 'a b' ([tls://|plain://]HOST[:PORT])"},
    {"BareV6", "fd00::1\n", {}, "hosts:1: not a service address: 'fd00::1' ([tls://|plain://]HOST[:PORT])"},
};
INSTANTIATE_TEST_SUITE_P(Lockctl, ServerLines, ::testing::ValuesIn(kServerCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(LockctlClientFileTree, RemoteValuesAndFilesMakeOneList) {
  const std::string hosts = Write("hosts", "b\nc:5\n");
  std::vector<ServerAddress> servers;
  std::string error;
  ASSERT_TRUE(CollectServers({"a", "@" + hosts, "b:4770"}, {}, servers, error)) << error;
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[2].text(), "c:5");
  EXPECT_FALSE(CollectServers({"@" + dir_ + "/none"}, {}, servers, error));
  EXPECT_EQ(error, dir_ + "/none: No such file or directory");
}

TEST(ServerList, SchemesChooseTheTransportAndAutoAsksTheFinder) {
  const ServiceFinder finder = [](std::vector<ServerAddress>& found, std::string&) {
    found.push_back({"10.0.0.9", 4770, Transport::Tls});
    found.push_back({"a", 4770, Transport::Plain});  // named already: asked once
    return true;
  };
  std::vector<ServerAddress> servers;
  std::string error;
  ASSERT_TRUE(CollectServers({"plain://a", "tls://[fd00::1]:9", "auto", "b"}, finder, servers, error)) << error;
  ASSERT_EQ(servers.size(), 4u);
  EXPECT_EQ(servers[0].transport, Transport::Plain);
  EXPECT_EQ(servers[1].text(), "[fd00::1]:9");
  EXPECT_EQ(servers[1].transport, Transport::Tls);
  EXPECT_EQ(servers[2].text(), "10.0.0.9:4770");
  EXPECT_EQ(servers[2].transport, Transport::Tls);
  EXPECT_EQ(servers[3].transport, Transport::Default);
  const ServiceFinder broken = [](std::vector<ServerAddress>&, std::string& why) {
    why = "no DNS-SD";
    return false;
  };
  EXPECT_FALSE(CollectServers({"auto"}, broken, servers, error));
  EXPECT_EQ(error, "no DNS-SD");
}

}  // namespace
}  // namespace lockctl
