// The program's one dialog: two buttons that show or hide the drive letter
// of every attached key that supports it.
#pragma once
#include <cstdint>

#include <QDialog>

#include "driveletters/key_driver.h"
#include "ui/ui.h"

class QPushButton;

namespace driveflag {

struct UserMessage;

class DriveFlagDialog : public QDialog {
 public:
  // Every message goes to messages, which must outlive the dialog.
  DriveFlagDialog(driveletters::KeyDriver& driver, ui::MessagePresenter& messages,
                  QWidget* parent = nullptr);

  // One complete walk over the keys, then its closing message.
  void ApplyDriveLetterMode(int32_t mode);

  QPushButton* showButton() const { return showButton_; }
  QPushButton* hideButton() const { return hideButton_; }

 private:
  QPushButton* AddButton(const QString& caption, const QRect& dialogUnits);
  void OpenAbout();
  void Tell(const UserMessage& message);

  driveletters::KeyDriver& driver_;
  ui::MessagePresenter& messages_;
  QPushButton* showButton_;
  QPushButton* hideButton_;
};

inline const char* const kProgramName = "driveflag";

}  // namespace driveflag
