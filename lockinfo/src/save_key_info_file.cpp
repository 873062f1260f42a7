// SaveKeyInfoFile: a fresh refresh, then the record in "KeyInfo.txt".
#include "lockinfo/key_info_dialog.h"
#include "lockinfo/key_info_file.h"
#include "lockinfo/key_info_texts.h"
#include "lockinfo/messages.h"
#include "ui/ui.h"

namespace lockinfo {

void KeyInfoDialog::SaveKeyInfoFile() {
  if (!RefreshKeyInfo()) return;
  if (!file_.Open(kKeyInfoFileName)) {
    Warn(kWriteFailedMessage);
    return;
  }
  const bool written = WriteRecord();
  file_.Close();
  if (written) Warn(kFileWrittenMessage);
}

// Every field is attempted, whatever an earlier write did; each failure is
// reported. An older, longer file is cut to the new record's length.
bool KeyInfoDialog::WriteRecord() {
  const KeyInfoBytes bytes{ui::ToGb2312(idText_), ui::ToGb2312(versionText_),
                           ui::ToGb2312(runTimeText_), ui::ToGb2312(longIdText_)};
  bool allWritten = true;
  std::size_t length = 0;
  for (const QByteArray& field : KeyInfoRecord(bytes)) {
    length += static_cast<std::size_t>(field.size());
    if (!file_.Write(field)) {
      Warn(kWriteFailedMessage);
      allWritten = false;
    }
  }
  if (!file_.Truncate(length)) {
    Warn(kWriteFailedMessage);
    allWritten = false;
  }
  return allWritten;
}

}  // namespace lockinfo
