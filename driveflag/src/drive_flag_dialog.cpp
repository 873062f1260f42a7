#include "driveflag/drive_flag_dialog.h"

#include <QPushButton>
#include <cstdio>
#include <string>

#include "driveflag/drive_letter_messages.h"
#include "ui/ui.h"

namespace driveflag {
namespace {

// Geometry in dialog units.
const QRect kDialogSize(0, 0, 251, 115);
const QRect kShowButton(46, 19, 153, 26);
const QRect kHideButton(49, 63, 153, 26);

}  // namespace

DriveFlagDialog::DriveFlagDialog(driveletters::KeyDriver& driver, ui::MessagePresenter& messages,
                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      driver_(driver),
      messages_(messages) {
  setWindowTitle(QString::fromLatin1(kProgramName));
  setWindowIcon(ui::ProgramIcon());
  // Set before any geometry: the size below and AddButton both convert dialog units with base
  // units taken from font(), so a later change would leave pixels computed for another font.
  setFont(ui::SongFontPoints(9));
  const QSize dialogSize =
      ui::DialogUnitsToPixels(kDialogSize, ui::DialogBaseUnits(font())).size();
  setFixedSize(dialogSize);

  showButton_ = AddButton(QStringLiteral("设置为显示盘符"), kShowButton);
  hideButton_ = AddButton(QStringLiteral("设置不显示盘符"), kHideButton);
  showButton_->setObjectName(QStringLiteral("button1000"));
  hideButton_->setObjectName(QStringLiteral("button1001"));
  setTabOrder(showButton_, hideButton_);
  // Passing this as the context object ends the connection with the dialog, so the captured
  // pointer is not used after that.
  connect(showButton_, &QPushButton::clicked, this,
          [this] { ApplyDriveLetterMode(driveletters::kShowDriveLetter); });
  connect(hideButton_, &QPushButton::clicked, this,
          [this] { ApplyDriveLetterMode(driveletters::kHideDriveLetter); });
  showButton_->setFocus();

  ui::InstallAboutItem(this, QStringLiteral("关于 driveflag(&A)..."), [this] { OpenAbout(); });
}

QPushButton* DriveFlagDialog::AddButton(const QString& caption, const QRect& dialogUnits) {
  // The dialog owns the button as its parent; no layout manages it, so the geometry set here
  // stays.
  auto* button = new QPushButton(caption, this);
  button->setGeometry(ui::DialogUnitsToPixels(dialogUnits, ui::DialogBaseUnits(font())));
  return button;
}

void DriveFlagDialog::OpenAbout() {
  ui::AboutDialog about(QString::fromLatin1(kProgramName), this);
  about.exec();
}

void DriveFlagDialog::Tell(const UserMessage& message) {
  messages_.Present({QString::fromLatin1(kProgramName), message.text, message.icon});
}

void DriveFlagDialog::ApplyDriveLetterMode(int32_t mode) {
  // The callback runs inside the walk, so messages about failed keys come before the closing one.
  // The diagnostic is read after the walk, when its searches are done.
  const driveletters::WalkOutcome outcome = driveletters::SetDriveLetterModeOfAllKeys(
      driver_, mode, [this](int32_t number) { Tell(KeyFailedMessage(number)); });
  // The window's messages stay as they are; why devices were passed over goes
  // to the journal.
  bool permissionDenied = false;
  const std::string why = driver_.LastSearchDiagnostic(permissionDenied);
  if (!why.empty()) std::fprintf(stderr, "%s: %s\n", kProgramName, why.c_str());
  Tell(ClosingMessage(outcome, mode));
}

}  // namespace driveflag
