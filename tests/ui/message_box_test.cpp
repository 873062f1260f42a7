// The real message presenter: a modal box titled as asked, with the text, the
// icon only when one is asked for, and one OK button that closes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <ostream>

#include "ui/ui.h"

namespace {

struct SeenBox {
  bool modal = false;
  QString title;
  QStringList texts;  // of the labels that show text
  int pictures = 0;   // labels that show an icon
  QStringList buttons;
};

// Looks at the box while it runs, then presses its only button.
SeenBox PresentAndLook(const ui::Message& message) {
  SeenBox seen;
  QTimer::singleShot(0, [&seen] {
    QDialog* box = nullptr;  // the one visible dialog: the box being run
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(window); dialog != nullptr && dialog->isVisible())
        box = dialog;
    }
    if (box == nullptr) return;
    seen.modal = box == QApplication::activeModalWidget();
    seen.title = box->windowTitle();
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) ++seen.pictures;
      if (!label->text().isEmpty()) seen.texts << label->text();
    }
    const auto buttons = box->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) seen.buttons << button->text();
    if (buttons.size() == 1) buttons.front()->click();
    if (box->isVisible()) box->reject();  // never leaves the test waiting
  });
  ui::MessageBoxPresenter presenter;
  presenter.Present(message);
  return seen;
}

struct BoxCase {
  ui::Message message;
  int pictures;
  friend void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.message.text.toStdString(); }
};

class MessageBoxTest : public testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxTest, ShowsTitleTextIconAndOneOkButton) {
  const SeenBox seen = PresentAndLook(GetParam().message);
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(seen.title, GetParam().message.title);
  EXPECT_EQ(seen.texts, QStringList{GetParam().message.text});
  EXPECT_EQ(seen.pictures, GetParam().pictures);
  EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("确定")});
}

INSTANTIATE_TEST_SUITE_P(
    Icons, MessageBoxTest,
    testing::Values(
        BoxCase{{QStringLiteral("lockprep"), QStringLiteral("初始化成功。 "), ui::MessageIcon::None}, 0},
        BoxCase{{QStringLiteral("lockinfo"), QStringLiteral("返回锁ID错误。"), ui::MessageIcon::Warning},
                1},
        BoxCase{{QStringLiteral("driveflag"), QStringLiteral("部分智能卡设置失败"),
                 ui::MessageIcon::Information},
                1}));

}  // namespace
