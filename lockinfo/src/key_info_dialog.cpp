#include "lockinfo/key_info_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/ui.h"

namespace lockinfo {
namespace {

constexpr int kWidthDlu = 450;
constexpr int kHeightDlu = 120;

QLabel* MakeStatic(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

KeyInfoDialog::KeyInfoDialog(keylib::KeyLibrary& library, KeyInfoFile& file,
                             ui::MessagePresenter& messages, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      library_(library),
      file_(file),
      messages_(messages) {
  setWindowTitle(QStringLiteral("lockinfo"));
  setWindowIcon(ui::ProgramIcon());
  setFont(ui::SongFontPoints(9));
  CreateControls();
  connect(refreshButton_, &QPushButton::clicked, this, [this] { RefreshKeyInfo(); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { SaveKeyInfoFile(); });
  ui::InstallAboutItem(this, QStringLiteral("关于 lockinfo(&A)..."), [this] {
    ui::AboutDialog about(QStringLiteral("lockinfo"), this);
    about.exec();
  });
  refreshButton_->setFocus(Qt::OtherFocusReason);
  ShowValues();
  RefreshKeyInfo();
}

// Controls are made in tab order, which is also their order as children.
void KeyInfoDialog::CreateControls() {
  const QSize base = ui::DialogBaseUnits(font());
  auto place = [&base](QWidget* widget, int x, int y, int w, int h, int id) {
    widget->setGeometry(ui::DialogUnitsToPixels(QRect(x, y, w, h), base));
    if (id != 0) widget->setObjectName(QString::number(id));
  };
  setFixedSize(ui::DialogUnitsToPixels(QRect(0, 0, kWidthDlu, kHeightDlu), base).size());

  refreshButton_ = new QPushButton(QStringLiteral("刷新"), this);
  place(refreshButton_, 126, 92, 66, 21, kRefreshButton);
  runTimeStatic_ = MakeStatic(this, QStringLiteral("锁运行时间："));
  place(runTimeStatic_, 7, 55, 408, 8, kRunTimeStatic);
  idStatic_ = MakeStatic(this, QStringLiteral("锁ID："));
  place(idStatic_, 7, 15, 297, 10, kIdStatic);
  longIdLabel_ = MakeStatic(this, QStringLiteral("锁的长ID:"));
  place(longIdLabel_, 7, 75, 37, 8, 0);
  longIdEdit_ = new QLineEdit(this);
  longIdEdit_->setFrame(true);
  // Screen readers name the box by its label, which sits beside it.
  longIdEdit_->setAccessibleName(QStringLiteral("锁的长ID"));
  longIdLabel_->setBuddy(longIdEdit_);
  place(longIdEdit_, 61, 70, 382, 16, kLongIdEdit);
  saveButton_ = new QPushButton(QStringLiteral("生成加密锁信息"), this);
  place(saveButton_, 234, 92, 66, 21, kSaveButton);
  versionStatic_ = MakeStatic(this, QStringLiteral("锁的版本是："));
  place(versionStatic_, 7, 34, 271, 12, kVersionStatic);

  // Keyboard users rely on this order: from "刷新", where the focus starts,
  // Tab, Tab, Space presses "生成加密锁信息".
  setTabOrder(refreshButton_, longIdEdit_);
  setTabOrder(longIdEdit_, saveButton_);
}

// A focused push button takes Enter itself and is pressed. Enter anywhere else
// (the long-ID box) reaches the dialog, which has no default button: it does
// nothing rather than pressing whichever button Qt last made the default.
void KeyInfoDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void KeyInfoDialog::ReadControls() {
  idText_ = idStatic_->text();
  versionText_ = versionStatic_->text();
  runTimeText_ = runTimeStatic_->text();
  longIdText_ = longIdEdit_->text();
}

void KeyInfoDialog::ShowValues() {
  idStatic_->setText(idText_);
  versionStatic_->setText(versionText_);
  runTimeStatic_->setText(runTimeText_);
  longIdEdit_->setText(longIdText_);
  longIdEdit_->setCursorPosition(0);  // show the beginning of a long text
}

}  // namespace lockinfo
