// What the window does: locate the key while it is created, and the two buttons.
#include <QCoreApplication>
#include <QPushButton>

#include "lockprep/form1.h"
#include "lockprep/program.h"
#include "ui/console.h"
#include "ui/search_notice.h"

namespace lockprep {

void TForm1::Tell(const QString& text) {
  messages_.Present({ProgramName(), text, ui::MessageIcon::None});
}

// Why, for the journal; the window's own messages stay as they are.
void TForm1::LogWhy(int32_t result) {
  ui::LogDiagnostic(ProgramName().toLocal8Bit().constData(),
                    keys_.ExplainResult(result, keyPath_.data()));
}

void TForm1::FormCreate() {
  const int32_t result = keys_.LocateKey(0, keyPath_.data());
  if (result == 0) return;
  LogWhy(result);
  Tell(QStringLiteral("未找到加密锁,请插入加密锁后，再进行操作。"));
  // A device was there but refused this user: say which, and the way in.
  if (const auto notice = ui::PermissionNotice(keys_.LastSearchDiagnostics())) Tell(*notice);
  quitRequested_ = true;
  // Queued: the program ends as soon as its event loop starts.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void TForm1::Button17Click() {
  Button17->setCursor(Qt::WaitCursor);
  // InitKey blocks the event loop: let the hourglass reach the screen first.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  const int32_t result = keys_.InitKey(keyPath_.data());
  Button17->unsetCursor();
  if (result != 0) LogWhy(result);
  Tell(result != 0 ? QStringLiteral("初始化错误") : QStringLiteral("初始化成功。 "));
}

void TForm1::Button1Click() {
  uint32_t id = 0;
  int32_t version = 0;
  const int32_t result = keys_.ReadIdVersion(id, version, keyPath_.data(), true);
  if (result != 0) {
    LogWhy(result);
    Tell(QStringLiteral("返回版本号错误"));
    return;
  }
  Tell(QStringLiteral("已成功返回锁的版本号:") + QString::number(version));
}

}  // namespace lockprep
