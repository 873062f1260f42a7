// RefreshKeyInfo: the single attached key's four values, read afresh.
#include "keylib/keylib.h"
#include "lockinfo/key_info_dialog.h"
#include "lockinfo/key_info_texts.h"
#include "lockinfo/messages.h"
#include "ui/console.h"
#include "ui/search_notice.h"

namespace lockinfo {

// The window's messages stay as they are; why goes to stderr.
void KeyInfoDialog::LogWhy(int32_t result, const char* path) {
  ui::LogDiagnostic("lockinfo", library_.ExplainResult(result, path));
}

// Every message of lockinfo: a warning box titled with the program's name.
void KeyInfoDialog::Warn(const char* text) { Warn(QString::fromUtf8(text)); }

void KeyInfoDialog::Warn(const QString& text) {
  messages_.Present({QStringLiteral("lockinfo"), text, ui::MessageIcon::Warning});
}

// Each failure shows its message and leaves the window as it was, even when
// some values already hold new texts; the next refresh reads the window back.
bool KeyInfoDialog::RefreshKeyInfo() {
  ReadControls();
  char path[keylib::kKeyPathSize] = {};
  if (library_.LocateKey(1, path) == keylib::kResultSuccess) {
    Warn(kSeveralKeysMessage);
    return false;
  }
  int32_t result = library_.LocateKey(0, path);
  if (result != keylib::kResultSuccess) {
    LogWhy(result, path);
    Warn(kNoKeyMessage);
    // A device was there but refused this user: say which, and the way in.
    if (const auto notice = ui::PermissionNotice(library_.LastSearchDiagnostics())) Warn(*notice);
    return false;
  }
  uint32_t id = 0;
  int32_t version = 0;
  result = library_.ReadIdVersion(id, version, path, true);
  if (result != keylib::kResultSuccess) {
    LogWhy(result, path);
    Warn(kIdFailedMessage);
    return false;
  }
  idText_ = IdText(id);
  versionText_ = VersionText(version);

  RunTimePartBuffers parts;
  result = library_.ReadRunTimeText(parts.years, parts.months, parts.days, parts.hours,
                                    parts.minutes, parts.seconds, path);
  if (result != keylib::kResultSuccess) {
    LogWhy(result, path);
    Warn(kRunTimeFailedMessage);
    return false;
  }
  runTimeText_ = RunTimeText(parts);

  uint8_t longId[keylib::kLongIdSize] = {};
  char longIdText[keylib::kLongIdTextSize] = {};
  result = library_.ReadLongId(longId, longIdText, path);
  if (result != keylib::kResultSuccess) {
    LogWhy(result, path);
    Warn(kRunTimeFailedMessage);  // the long ID has no message of its own
    return false;
  }
  longIdText_ = BufferText(longIdText, sizeof longIdText);
  ShowValues();
  return true;
}

}  // namespace lockinfo
