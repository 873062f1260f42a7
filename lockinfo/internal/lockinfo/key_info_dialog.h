// KeyInfoDialog: the one modal dialog of lockinfo. It shows the ID, version,
// running time and long ID of the single attached key and writes them to
// "KeyInfo.txt" in the current directory.
//
// Keyboard: Esc and the close box end the dialog. There is no OK button and
// no default button: Enter on a focused push button presses it (as Space
// does), Enter in the long-ID box does nothing.
//
// Minimised window: the window manager draws the minimised window from the
// window icon, which is the program icon, so the dialog paints nothing itself.
#pragma once
#include <QDialog>
#include <QString>

#include "ui/ui.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace keylib {
class KeyLibrary;
}

namespace lockinfo {

class KeyInfoFile;

inline constexpr const char* kKeyInfoFileName = "KeyInfo.txt";

class KeyInfoDialog : public QDialog {
 public:
  // Sets the dialog up completely, including one refresh whose messages come
  // before the window is first shown. Every message goes to messages, which
  // must outlive the dialog.
  KeyInfoDialog(keylib::KeyLibrary& library, KeyInfoFile& file, ui::MessagePresenter& messages,
                QWidget* parent = nullptr);

  // Runs on "刷新" and once during set-up.
  bool RefreshKeyInfo();
  // Runs on "生成加密锁信息".
  void SaveKeyInfoFile();

  // The four values, each bound to its control.
  const QString& idText() const { return idText_; }
  const QString& versionText() const { return versionText_; }
  const QString& runTimeText() const { return runTimeText_; }
  const QString& longIdText() const { return longIdText_; }

  // Control ids, used as the controls' object names.
  static constexpr int kRefreshButton = 1000;
  static constexpr int kIdStatic = 1001;
  static constexpr int kRunTimeStatic = 1002;
  static constexpr int kLongIdEdit = 1003;
  static constexpr int kSaveButton = 1004;
  static constexpr int kVersionStatic = 1005;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  void ReadControls();
  void ShowValues();
  bool WriteRecord();
  void LogWhy(int32_t result, const char* path);
  void Warn(const char* text);
  void Warn(const QString& text);

  keylib::KeyLibrary& library_;
  KeyInfoFile& file_;
  ui::MessagePresenter& messages_;
  QString idText_, versionText_, runTimeText_, longIdText_;
  QPushButton* refreshButton_ = nullptr;
  QLabel* runTimeStatic_ = nullptr;
  QLabel* idStatic_ = nullptr;
  QLabel* longIdLabel_ = nullptr;
  QLineEdit* longIdEdit_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QLabel* versionStatic_ = nullptr;
};

}  // namespace lockinfo
