#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/ui.h"

namespace ui {
namespace {

QIcon BoxIcon(MessageIcon icon) {
  QStyle* style = QApplication::style();
  switch (icon) {
    case MessageIcon::Warning: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case MessageIcon::Error: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case MessageIcon::Information: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case MessageIcon::None: break;
  }
  return {};
}

// The box of the programs' home platform: optional icon, the text, and one
// centred OK button; no room is kept for an icon the box doesn't show.
class MessageDialog : public QDialog {
 public:
  MessageDialog(const QString& title, const QString& text, MessageIcon icon) {
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(SongFontPoints(9));
    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    if (icon != MessageIcon::None) {
      auto* iconLabel = new QLabel;
      iconLabel->setPixmap(BoxIcon(icon).pixmap(32, 32));
      iconLabel->setAlignment(Qt::AlignTop);
      body->addWidget(iconLabel);
    }
    auto* textLabel = new QLabel(text);
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(textLabel, 1);

    auto* ok = new QPushButton(QStringLiteral("确定"));
    ok->setDefault(true);
    ok->setMinimumWidth(75);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(14);
    layout->addLayout(body);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ok->setFocus();
  }
};

}  // namespace

void MessageBoxPresenter::Present(const Message& message) {
  // No owner: the box is centred on the screen, not on a window.
  MessageDialog box(message.title, message.text, message.icon);
  box.setWindowModality(Qt::ApplicationModal);
  box.adjustSize();
  CenterOnScreen(&box);
  box.exec();
}

}  // namespace ui
