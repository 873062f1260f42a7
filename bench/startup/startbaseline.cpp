// startbaseline: the least a Qt Widgets program does before its window is
// on screen (an empty dialog in the same fonts), as a floor for the programs.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/ui.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("startbaseline"));
  dialog.setFont(ui::SongFontPoints(9));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QStringLiteral("当前智能锁ID是："), &dialog));
  dialog.exec();
  return 0;
}
