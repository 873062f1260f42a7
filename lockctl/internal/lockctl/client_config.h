// The client file: TLS settings for --remote that need not be typed each
// time. /etc/keytools/client.conf for the machine, then the user's own
// $XDG_CONFIG_HOME/keytools/client.conf (~/.config when unset); the command
// line wins over the user's file, which wins over the machine's.
//
//   # lines like the long options, without the dashes
//   tls-cert = /etc/keytools/me.pem
//   tls-key  = /etc/keytools/me.key
//   tls-ca   = /etc/keytools/ca.pem
#pragma once
#include <string>
#include <vector>

#include "keylib/tls/tls.h"

namespace lockctl {

struct ClientFile {
  std::string path;
  bool userWritable = false;  // opened without following a link
};

// The files in the order they are read, the user's first; pure. xdgConfigHome
// and home are the variables' values (nullptr or empty when unset).
std::vector<ClientFile> ClientFiles(const char* xdgConfigHome, const char* home);

// Applies the text's settings to files, each only where files has none yet.
// False with error ("FILE:LINE: why") when the text is not a client file.
bool ApplyClientText(const std::string& text, const std::string& fileName,
                     keylib::tls::Files& files, std::string& error);

// Reads each file that exists, in order, into files. False with error (the
// file named) when one could not be read or is not a client file.
bool ReadClientFiles(const std::vector<ClientFile>& clientFiles, keylib::tls::Files& files,
                     std::string& error);

}  // namespace lockctl
