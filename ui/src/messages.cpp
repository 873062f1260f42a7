#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "ui/ui.h"

namespace ui {
namespace {

MessageSink& Sink() {
  static MessageSink sink;
  return sink;
}

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

void ShowMessage(const QString& title, const QString& text, MessageIcon icon) {
  if (Sink()) {
    Sink()(Message{title, text, icon});
    return;
  }
  // No owner: the box is centred on the screen, not on a window.
  QMessageBox box(BoxIcon(icon), title, text, QMessageBox::Ok);
  box.setFont(SongFontPoints(9));
  QAbstractButton* ok = box.button(QMessageBox::Ok);
  ok->setText(QStringLiteral("确定"));
  ok->setIcon(QIcon());  // some styles put a tick on OK; the box shows text only
  box.setWindowModality(Qt::ApplicationModal);
  box.adjustSize();
  CenterOnScreen(&box);
  box.exec();
}

}  // namespace ui
