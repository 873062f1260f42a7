// The options lockserver runs with: its configuration file, the command
// line over it, and the faults of either, by file and line.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lockserver/config_file.h"
#include "lockserver/options.h"

using namespace lockserver;

namespace {

// Where the file of a case goes: nothing there, a directory or a FIFO.
constexpr const char* kNone = nullptr;
const char kDirectory[] = "<directory>";
const char kFifo[] = "<fifo>";

std::string Text(const ListenAddress& address) {
  return address.host + ":" + std::to_string(address.port);
}

std::string Text(const Cidr& network) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, network.address, text, sizeof text);
  return std::string(text) + "/" + std::to_string(network.prefix);
}

// Every option in one line.
std::string Describe(const Options& o) {
  std::string text = "listen=";
  for (const auto& a : o.listen) text += Text(a) + ",";
  text += " allow=";
  for (const auto& c : o.allow) text += Text(c) + ",";
  text += " tls=" + o.tls.certificate + "|" + o.tls.privateKey + "|" + o.tls.peerCa;
  text += " plain=" + std::to_string(o.insecurePlain);
  text += " conn=" + std::to_string(o.maxConnections) + "/" + std::to_string(o.maxPerClient);
  text += " time=" + std::to_string(o.idleTimeout.count()) + "/" + std::to_string(o.requestTimeout.count()) +
          "/" + std::to_string(o.stopTimeout.count());
  text += " metrics=" + (o.metrics ? Text(*o.metrics) : "-");
  return text;
}

const std::string kDefaults = Describe(Options{});

// A scratch directory of its own for each case.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lockserver-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ / "lockserver.conf";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Put(const char* content) {
    std::filesystem::remove_all(file_);
    if (content == kNone) return;
    if (content == kDirectory) return (void)std::filesystem::create_directory(file_);
    if (content == kFifo) return (void)::mkfifo(file_.c_str(), 0600);
    std::ofstream(file_) << content;
  }

  // "{file}" in a text stands for the file's path.
  std::string Expand(std::string text) const {
    for (std::size_t at; (at = text.find("{file}")) != std::string::npos;) text.replace(at, 6, file_);
    return text;
  }

  // The options, or the error, loaded with the file as the default one.
  std::string Load(std::vector<std::string> args, Options& options) {
    std::vector<std::string> words{"lockserver"};
    for (auto& a : args) words.push_back(Expand(a));
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    std::string error;
    if (!LoadOptions(static_cast<int>(argv.size()), argv.data(), options, error, file_.c_str()))
      return error;
    return Describe(options);
  }

  std::filesystem::path dir_, file_;
};

const char kEverything[] =
    "# the key service\n"
    "listen = 0.0.0.0:4771\n"
    "listen = [::]\n"
    "allow = 10.1.0.0/16\n"
    "allow = fd00::/8\n"
    "tls-cert = /etc/keytools/server.pem\n"
    "tls-key = /etc/keytools/server.key\n"
    "tls-client-ca = /etc/keytools/clients-ca.pem\n"
    "insecure-plain = false\n"
    "max-connections = 10\n"
    "max-per-client = 2\n"
    "idle-timeout = 1000\n"
    "request-timeout = 500\n"
    "stop-timeout = 2000\n"
    "metrics = 9200\n";

TEST_F(ConfigFileTest, Cases) {
  const std::string large(kMaxConfigFileSize + 1, '#');
  const std::string tls = " tls=/etc/keytools/server.pem|/etc/keytools/server.key|/etc/keytools/clients-ca.pem";
  const struct {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    std::string expect;  // Describe() of the options, or the error
  } cases[] = {
      {"no default file: the defaults", kNone, {}, kDefaults},
      {"every option", kEverything, {},
       "listen=0.0.0.0:4771,:::4770, allow=::ffff:10.1.0.0/112,fd00::/8," + tls +
           " plain=0 conn=10/2 time=1000/500/2000 metrics=127.0.0.1:9200"},
      {"comments, blanks, indented lines, \\r\\n",
       "; old style\n  # indented comment\n\r\nmax-connections = 7 # seven\n"
       "   idle-timeout=250\r\ninsecure-plain = yes\n",
       {}, "listen= allow= tls=|| plain=1 conn=7/128 time=250/5000/5000 metrics=-"},
      {"a # in a value without a space before it is the value's",
       "tls-cert = /k/a#b\ntls-key = k\ntls-client-ca = a # the CA\n", {},
       "listen= allow= tls=/k/a#b|k|a plain=0 conn=1024/128 time=30000/5000/5000 metrics=-"},
      {"the command line over the file; its lists replace the file's", kEverything,
       {"--listen", "127.0.0.1:1", "--allow=192.0.2.0/24", "--allow", "::1", "--max-connections", "9",
        "--metrics", "[::1]:9300"},
       "listen=127.0.0.1:1, allow=::ffff:192.0.2.0/120,::1/128," + tls +
           " plain=0 conn=9/2 time=1000/500/2000 metrics=::1:9300"},
      {"the command line completes the file's TLS", "tls-cert = c\ntls-key = k\n",
       {"--tls-client-ca", "a"}, "listen= allow= tls=c|k|a plain=0 conn=1024/128 time=30000/5000/5000 metrics=-"},
      {"--config names the file", kEverything, {"--config", "{file}", "--insecure-plain"},
       "listen=0.0.0.0:4771,:::4770, allow=::ffff:10.1.0.0/112,fd00::/8," + tls +
           " plain=1 conn=10/2 time=1000/500/2000 metrics=127.0.0.1:9200"},
      {"unknown key", "\n# comment\nbogus = 1\n", {}, "{file}:3: unknown option: bogus"},
      {"bad value", "listen = 127.0.0.1\nmax-connections = lots\n", {},
       "{file}:2: bad value for max-connections: lots"},
      {"; is no inline comment", "max-connections = 5 ; five\n", {},
       "{file}:1: bad value for max-connections: 5 ; five"},
      {"empty value", "allow = 10.0.0.0/8\ntls-cert =\n", {}, "{file}:2: bad value for tls-cert: "},
      {"flag neither true nor false", "insecure-plain = maybe\n", {},
       "{file}:1: bad value for insecure-plain: maybe"},
      {"config in the file", "config = /etc/other.conf\n", {},
       "{file}:1: config is for the command line only"},
      {"help in the file", "# x\nhelp = true\n", {}, "{file}:2: help is for the command line only"},
      {"version in the file", "version = 1\n", {}, "{file}:1: version is for the command line only"},
      {"a section", "max-connections = 5\n[server]\nlisten = 10.0.0.1\n", {},
       "{file}:2: sections are not used"},
      {"no =", "max-connections = 5\nmax-per-client 5\n", {}, "{file}:2: expected \"name = value\""},
      {"the file's TLS incomplete", "tls-cert = c\n", {},
       "TLS needs --tls-cert, --tls-key and --tls-client-ca together"},
      {"a fault on the command line", "", {"--bogus"}, "unknown option: --bogus"},
      {"a named file missing", kNone, {"--config={file}"}, "{file}: No such file or directory"},
      {"a directory", kDirectory, {}, "{file}: not a regular file"},
      {"a named directory", kDirectory, {"--config", "{file}"}, "{file}: not a regular file"},
      {"a FIFO", kFifo, {}, "{file}: not a regular file"},
      {"larger than 64 KiB", large.c_str(), {}, "{file}: larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.file);
    Options options;
    EXPECT_EQ(Load(c.args, options), Expand(c.expect));
  }
}

TEST_F(ConfigFileTest, HelpAndVersionDontReadTheFile) {
  Put("bogus = 1\n");
  Options options;
  Load({"--help"}, options);
  EXPECT_TRUE(options.help);
  Options version;
  Load({"--version"}, version);
  EXPECT_TRUE(version.version);
}

// A reload whose file is broken keeps the running options.
TEST_F(ConfigFileTest, AFaultLeavesTheOptionsAsTheyWere) {
  Put("max-connections = 3\n");
  Options options;
  const std::string loaded = Load({}, options);
  ASSERT_EQ(loaded, Describe(options));
  EXPECT_EQ(options.maxConnections, 3);
  EXPECT_EQ(options.configFile, file_);
  Put("max-connections = 4\nlisten = nowhere\n");
  EXPECT_EQ(Load({}, options), Expand("{file}:2: bad value for listen: nowhere"));
  EXPECT_EQ(options.maxConnections, 3);
}

TEST_F(ConfigFileTest, AnOverlongLineIsAFault) {
  Put(("tls-cert = /" + std::string(300, 'x') + "\n").c_str());
  Options options;
  EXPECT_EQ(Load({}, options).rfind(Expand("{file}:1: line longer than "), 0), 0u);
}

// The file the packages install: all comments, each option of --help's
// list there, and each valid once uncommented.
TEST_F(ConfigFileTest, TheShippedFileHoldsEveryOption) {
  std::ifstream in(SHIPPED_CONFIG_FILE);
  std::string shipped, uncommented, line;
  while (std::getline(in, line)) {
    shipped += line + "\n";
    const bool setting = line.size() > 1 && line[0] == '#' && line[1] >= 'a' && line[1] <= 'z';
    uncommented += (setting ? line.substr(1) : line) + "\n";
  }
  std::istringstream usage(kUsage);
  int listed = 0;
  while (std::getline(usage, line)) {
    if (line.rfind("  --", 0) != 0 || line.rfind("  --config", 0) == 0) continue;
    const std::string name = line.substr(4, line.find(' ', 4) - 4);
    EXPECT_NE(shipped.find("\n#" + name + " = "), std::string::npos) << name;
    ++listed;
  }
  EXPECT_EQ(listed, 12);
  Options options;
  Put(shipped.c_str());
  EXPECT_EQ(Load({}, options), kDefaults);
  Put(uncommented.c_str());
  EXPECT_EQ(Load({}, options).rfind("listen=127.0.0.1:4770, allow=::ffff:10.1.0.0/112,", 0), 0u);
}

}  // namespace
