// keylib-demo: locates key 0 through the Linux backend and prints what it
// answers: ID, version number, long ID and running time.
//   keylib-demo [--sys-root=DIR] [--dev-root=DIR]
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"

namespace {

int Fail(const char* what, int32_t result) {
  std::fprintf(stderr, "%s失败，错误代码 %d\n", what, static_cast<int>(result));
  return 1;
}

constexpr const char* kUsage =
    "Usage: keylib-demo [--sys-root=DIR] [--dev-root=DIR]\n"
    "Locates USB security key 0 with the keytools key library and prints its key path,\n"
    "ID, version number, long ID and running time.\n"
    "\n"
    "  --sys-root=DIR  read the sysfs tree from DIR instead of /sys\n"
    "  --dev-root=DIR  open device files in DIR instead of /dev\n"
    "  -h, --help      print this help and exit\n"
    "  -V, --version   print the version and exit\n";

// What was asked on the command line: the roots to read, or an answer to give.
struct Request {
  std::string sysRoot = "/sys", devRoot = "/dev";
  bool help = false, version = false;
  std::string error;
};

Request ParseRequest(int argc, char** argv) {
  enum : int { kSysRoot = 0x100, kDevRoot };
  const option longOptions[] = {{"sys-root", required_argument, nullptr, kSysRoot},
                                {"dev-root", required_argument, nullptr, kDevRoot},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, 'V'},
                                {nullptr, 0, nullptr, 0}};
  Request request;
  opterr = 0;
  int code = 0;
  while ((code = getopt_long(argc, argv, "+:hV", longOptions, nullptr)) != -1) {
    switch (code) {
      case kSysRoot: request.sysRoot = optarg; break;
      case kDevRoot: request.devRoot = optarg; break;
      case 'h': request.help = true; break;
      case 'V': request.version = true; break;
      case ':': request.error = std::string(argv[optind - 1]) + " needs a value"; break;
      default: request.error = std::string("unknown option '") + argv[optind - 1] + "'"; break;
    }
    if (!request.error.empty()) return request;
  }
  if (optind < argc) request.error = std::string("unknown argument '") + argv[optind] + "'";
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  const Request request = ParseRequest(argc, argv);
  if (request.help || request.version) {
    std::fputs(request.help ? kUsage : cli::VersionText("keylib-demo").c_str(), stdout);
    return cli::FlushStdout("keylib-demo") ? 0 : cli::kExitWriteError;
  }
  if (!request.error.empty()) {
    std::fprintf(stderr, "keylib-demo: %s\nTry 'keylib-demo --help'.\n", request.error.c_str());
    return 2;
  }
  const std::string& sysRoot = request.sysRoot;
  const std::string& devRoot = request.devRoot;
  keylib::LinuxPlatform os(sysRoot, devRoot);
  keylib::KeyLibrary library(os, keylib::presets::Zelk());

  char path[keylib::kKeyPathSize] = {};
  if (int32_t r = library.LocateKey(0, path); r != keylib::kResultSuccess) {
    return Fail("查找加密锁", r);
  }
  std::printf("加密锁路径: %s\n", path);

  uint32_t id = 0;
  int32_t version = 0;
  if (int32_t r = library.ReadIdVersion(id, version, path, true); r != keylib::kResultSuccess) {
    return Fail("读取 ID", r);
  }
  std::printf("ID: %08X\n版本号: %d\n", id, static_cast<int>(version));

  uint8_t longId[keylib::kLongIdSize];
  char longIdText[keylib::kLongIdTextSize];
  if (int32_t r = library.ReadLongId(longId, longIdText, path); r != keylib::kResultSuccess) {
    return Fail("读取长 ID", r);
  }
  std::printf("长 ID: %s\n", longIdText);

  char parts[6][keylib::kRunTimePartSize];
  int32_t r = library.ReadRunTimeText(parts[0], parts[1], parts[2], parts[3], parts[4],
                                      parts[5], path);
  if (r != keylib::kResultSuccess) return Fail("读取运行时间", r);
  std::printf("运行时间: %s 年 %s 月 %s 天 %s 小时 %s 分 %s 秒\n", parts[0], parts[1], parts[2],
              parts[3], parts[4], parts[5]);
  return cli::FlushStdout("keylib-demo") ? 0 : cli::kExitWriteError;
}
