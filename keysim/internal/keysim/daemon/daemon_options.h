// The daemon's command line.
#pragma once
#include <string>
#include <vector>

#include "keysim/key_description.h"

namespace keysim {

struct DaemonOptions {
  std::string mountPoint;
  std::string tree;  // empty: no sysfs-like tree
  std::vector<KeyDescription> keys;
  bool help = false;
  bool version = false;
  // --group: key files are root:<group> 0660 and other users may open them as
  // the file modes allow (how udev rules give a group access to real keys);
  // without it only root can open them.
  long keyGroup = -1;
};

inline constexpr const char* kDaemonUsage =
    "Usage: keysim --mount=DIR [--tree=DIR] [--key=DESCRIPTION]... [--config=FILE] [--group=GID]\n"
    "Serves emulated USB security keys as device files through FUSE (as root).\n"
    "\n"
    "  --mount=DIR    serve the keys as files in DIR (an empty directory)\n"
    "  --tree=DIR     write a sysfs-like entry for each HID key under DIR\n"
    "  --key=TEXT     one key, e.g. 'driver:0 id=12345678 version=17 longid=seq'\n"
    "  --config=FILE  keys from FILE, one description per line, # comments\n"
    "  --group=GID    key files root:GID mode 0660, open to other users as the modes allow\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "Control words for DIR/control: 'unplug FILE', 'plug FILE', 'clear-wire'.\n"
    "See keysim(1) for the description format.\n";

// Reads argv (without the program name) with getopt_long: --opt=VALUE and
// --opt VALUE alike. False with error on a bad line.
bool ParseDaemonOptions(const std::vector<std::string>& args, DaemonOptions& options,
                        std::string& error);

}  // namespace keysim
