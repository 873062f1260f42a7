/*
 * Places windows on the screen, builds the about box and adds its menu item. The about box is laid
 * out by hand: its font is set first, the base units are measured from that font, and positions
 * and sizes then follow from dialog units.
 */
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "ui/ui.h"

namespace ui {

void CenterOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  // With no screen at all the window stays where it is.
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The size must be settled before the call, as the message box does with adjustSize, or the
  // centring is computed from an outdated one.
  const QSize size = window->frameGeometry().size();
  window->move(area.x() + (area.width() - size.width()) / 2,
               area.y() + (area.height() - size.height()) / 2);
}

AboutDialog::AboutDialog(const QString& programName, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("关于 ") + programName);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(SongFontPoints(9));
  const QSize base = DialogBaseUnits(font());
  auto place = [&](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(DialogUnitsToPixels(QRect(x, y, width, height), base));
  };
  setFixedSize(DialogUnitsToPixels(QRect(0, 0, 235, 55), base).size());

  auto* icon = new QLabel(this);
  // The icon stays 32 by 32 pixels; only its position scales with the font.
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  icon->move(DialogUnitsToPixels(QRect(11, 17, 0, 0), base).topLeft());
  icon->resize(32, 32);

  auto* text = new QLabel(programName + QStringLiteral(" 1.0 版"), this);
  place(text, 40, 10, 119, 8);

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  place(ok, 178, 7, 50, 14);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setFocus();
}

void InstallAboutItem(QWidget* window, const QString& itemText, std::function<void()> openAbout) {
  // An empty text adds nothing and leaves the context menu policy alone.
  if (itemText.isEmpty()) return;
  auto* separator = new QAction(window);
  separator->setSeparator(true);
  auto* about = new QAction(itemText, window);
  // With the window as context, the connection ends when the window is destroyed.
  QObject::connect(about, &QAction::triggered, window, [open = std::move(openAbout)] { open(); });
  window->addAction(separator);
  window->addAction(about);
  // This policy builds the menu from the window's own actions, in the order added, so the
  // separator comes before the item.
  window->setContextMenuPolicy(Qt::ActionsContextMenu);
}

}  // namespace ui
