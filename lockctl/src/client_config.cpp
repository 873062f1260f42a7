#include "lockctl/client_config.h"

#include <fcntl.h>
#include <unistd.h>
#include <ini.h>

#include <cerrno>
#include <cstring>

#include "keylib/linux/posix_io.h"
#include "keylib/linux/regular_file.h"

namespace lockctl {
namespace {

constexpr std::size_t kMostBytes = 64 * 1024;  // a client file is a few lines

struct Parse {
  keylib::tls::Files& files;
  std::string why;  // of the first line refused
};

std::string* SettingNamed(keylib::tls::Files& files, const std::string& name) {
  if (name == "tls-cert") return &files.certificate;
  if (name == "tls-key") return &files.privateKey;
  if (name == "tls-ca") return &files.peerCa;
  return nullptr;
}

int TakeLine(void* user, const char* section, const char* name, const char* value) {
  auto& parse = *static_cast<Parse*>(user);
  const auto refuse = [&](std::string why) {
    if (parse.why.empty()) parse.why = std::move(why);
    return 0;
  };
  if (section != nullptr && *section != '\0') return refuse("sections are not used ([" + std::string(section) + "])");
  std::string* setting = SettingNamed(parse.files, name);
  if (setting == nullptr) return refuse("unknown setting '" + std::string(name) + "'");
  if (value == nullptr || *value == '\0') return refuse(std::string(name) + " needs a file name");
  if (setting->empty()) *setting = value;
  return 1;
}

// The whole file, or nothing (errno set; ENOENT for none).
bool ReadText(const ClientFile& file, std::string& text) {
  const int flags = O_RDONLY | O_CLOEXEC;
  const keylib::FileDescriptor fd(file.userWritable ? keylib::OpenRegularFile(file.path.c_str(), flags, 0)
                                                    : ::open(file.path.c_str(), flags));
  if (!fd.valid()) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = keylib::RetryInterrupted([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMostBytes) {
      errno = EFBIG;
      return false;
    }
  }
}

}  // namespace

std::vector<ClientFile> ClientFiles(const char* xdgConfigHome, const char* home) {
  std::vector<ClientFile> files;
  if (xdgConfigHome != nullptr && *xdgConfigHome == '/')
    files.push_back({std::string(xdgConfigHome) + "/keytools/client.conf", true});
  else if (home != nullptr && *home == '/')
    files.push_back({std::string(home) + "/.config/keytools/client.conf", true});
  files.push_back({"/etc/keytools/client.conf", false});
  return files;
}

bool ApplyClientText(const std::string& text, const std::string& fileName,
                     keylib::tls::Files& files, std::string& error) {
  if (text.find('\0') != std::string::npos) {
    error = fileName + ": not a text file";
    return false;
  }
  Parse parse{files, {}};
  const int line = ini_parse_string(text.c_str(), TakeLine, &parse);
  if (line == 0) return true;
  error = fileName + ":" + std::to_string(line) + ": " +
          (parse.why.empty() ? "not a setting (NAME = VALUE)" : parse.why);
  return false;
}

bool ReadClientFiles(const std::vector<ClientFile>& clientFiles, keylib::tls::Files& files,
                     std::string& error) {
  for (const ClientFile& file : clientFiles) {
    std::string text;
    if (!ReadText(file, text)) {
      if (errno == ENOENT) continue;
      error = file.path + ": " + (errno == ELOOP ? "a symbolic link, not read" : std::strerror(errno));
      return false;
    }
    if (!ApplyClientText(text, file.path, files, error)) return false;
  }
  return true;
}

}  // namespace lockctl
