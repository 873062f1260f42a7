// The program's one dialog: two buttons that show or hide the drive letter
// of every attached key that supports it.
#pragma once
#include <cstdint>

#include <QDialog>

#include "key_driver.h"

class QPushButton;

namespace driveflag {

class DriveFlagDialog : public QDialog {
 public:
  explicit DriveFlagDialog(KeyDriver& driver, QWidget* parent = nullptr);

  // One complete walk over the keys, then its closing message.
  void ApplyDriveLetterMode(int32_t mode);

  QPushButton* showButton() const { return showButton_; }
  QPushButton* hideButton() const { return hideButton_; }

 private:
  QPushButton* AddButton(const QString& caption, const QRect& dialogUnits);
  void OpenAbout();

  KeyDriver& driver_;
  QPushButton* showButton_;
  QPushButton* hideButton_;
};

inline const char* const kProgramName = "driveflag";

}  // namespace driveflag
