// lockctl's commands over a key library (and, for drive-letter, libzelk's
// operations), each giving its report, an exit status and, on failure, a line
// for stderr. No printing here, so that tests run them on a simulated machine.
#pragma once
#include <string>
#include <vector>

#include "driveletters/key_driver.h"
#include "keylib/keylib.h"
#include "lockctl/reports.h"

namespace lockctl {

// The documented exit statuses.
enum class Exit : int {
  Ok = 0,
  NoKey = 1,
  Usage = 2,
  NoPermission = 3,  // a key is present but this user may not open it
  KeyFailed = 4,
  RemoteFailed = 5,
  // 6 is cli::kExitWriteError.
  SomeServersFailed = 7,  // the services that answered are listed
  AmbiguousId = 8,        // two keys have the ID asked for: nothing done
};

// The more serious of two statuses.
Exit Worse(Exit a, Exit b);
bool IsRemoteResult(int32_t result);
// "the key did not confirm the command (result -50)".
std::string ResultWords(int32_t result);


// The exit status a key command's result stands for; openError: the system's
// error number of the failed open behind a -51.
Exit ExitForResult(int32_t result, int openError);
// After a search without the wanted key: "no key", or "no permission" when a
// device was passed over because this user may not open it.
Exit ExitForSearch(const std::vector<keylib::SearchDiagnostic>& passedOver);

template <typename Report>
struct Outcome {
  Report report;
  Exit exit = Exit::Ok;
  std::vector<std::string> errors;  // lines for stderr, without the program name
  std::vector<std::string> notes;   // more lines for stderr with --verbose
};

// Every key, numbered as LocateKey numbers them, then every HID key (local
// keys only: remote mode has no HID search), each in one search; paths and
// routes only.
// passedOver gets what both searches passed over; endResult is the result
// that ended the LocateKey series (-53, or a remote failure).
std::vector<KeyEntry> LocateAllKeys(keylib::KeyLibrary& keys,
                                    std::vector<keylib::SearchDiagnostic>& passedOver,
                                    int32_t& endResult);
// Reads the key's ID and version into it.
void ReadIdentity(keylib::KeyLibrary& keys, KeyEntry& key);

Outcome<ListReport> RunList(keylib::KeyLibrary& keys);
Outcome<InfoReport> RunInfo(keylib::KeyLibrary& keys, const KeyAddress& address);
Outcome<InitReport> RunInit(keylib::KeyLibrary& keys, const KeyAddress& address);
// The same for a key already located (its number, route and path set).
Outcome<InfoReport> RunInfoOn(keylib::KeyLibrary& keys, const KeyEntry& key);
Outcome<InitReport> RunInitOn(keylib::KeyLibrary& keys, const KeyEntry& key);
// The key path alone, without a search: number -1.
KeyEntry KeyAtPath(keylib::KeyLibrary& keys, const std::string& path);

// Keys with the ID asked for among those a search found and read.
std::vector<KeyEntry> KeysWithId(const std::vector<KeyEntry>& keys, uint32_t id);
// By ID: every key is searched and read; with no key of that ID, or two,
// nothing more is done and the status says which.
Outcome<InfoReport> RunInfoById(keylib::KeyLibrary& keys, uint32_t id);
Outcome<InitReport> RunInitById(keylib::KeyLibrary& keys, uint32_t id);
// "no key with ID CAFE0001"; "ID CAFE0001 is on 2 keys: ..."
std::string NoKeyWithIdText(uint32_t id);
std::string AmbiguousIdText(uint32_t id, const std::vector<std::string>& keyNames);
Outcome<DriveLetterReport> RunDriveLetter(driveletters::KeyDriver& driver, bool show);

}  // namespace lockctl
