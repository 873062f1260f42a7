#include "lockprep/form1.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <chrono>

#include "ui/ui.h"

namespace lockprep {
namespace {

// Laid out in pixels for 96 pixels per inch; the window's size includes its frame.
constexpr QSize kOuterSize(589, 182);
const QRect kGroupBox3Geometry(16, 16, 537, 81);
const QRect kButton17Geometry(152, 16, 193, 49);  // inside the group box
const QRect kButton1Geometry(224, 104, 97, 33);

// Window managers tell a new window's frame late: after showing, the window
// looks for it every kFrameCheckInterval for kFrameSearchTime.
constexpr std::chrono::milliseconds kFrameCheckInterval{25};
constexpr std::chrono::milliseconds kFrameSearchTime{500};
constexpr int kFrameChecks = static_cast<int>(kFrameSearchTime / kFrameCheckInterval);

QPushButton* MakeButton(const QString& caption, const QRect& geometry, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

TForm1::TForm1(keylib::KeyLibrary& keys, ui::MessagePresenter& messages, QWidget* parent)
    : QWidget(parent), keys_(keys), messages_(messages) {
  CreateControls();
  FormCreate();
}

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("32位智能锁初始化工具"));
  setWindowIcon(ui::ProgramIcon());
  setFont(ui::SongFontPixels(12));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);
  // Until the window manager tells the frame's size the client area takes it all.
  resize(kOuterSize);

  GroupBox3 = new QGroupBox(QStringLiteral("初始化"), this);
  GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
  GroupBox3->setGeometry(kGroupBox3Geometry);
  // The classic look: the caption sits on the etched frame line, so the
  // frame begins half a text line below the box's top edge and the button
  // placed 16 pixels down lies inside it.
  if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) {
    classic->setParent(GroupBox3);
    GroupBox3->setStyle(classic);
  }

  Button17 = MakeButton(QStringLiteral("初始化加密锁"), kButton17Geometry, GroupBox3);
  Button17->setObjectName(QStringLiteral("Button17"));
  connect(Button17, &QPushButton::clicked, this, &TForm1::Button17Click);

  Button1 = MakeButton(QStringLiteral("检查锁的版本"), kButton1Geometry, this);
  Button1->setObjectName(QStringLiteral("Button1"));
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  setTabOrder(Button17, Button1);
}

// Neither button is the default, but the focused one takes Enter, as Space.
void TForm1::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  auto* focused = qobject_cast<QPushButton*>(focusWidget());
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (enter && plain && focused != nullptr) {
    focused->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placed_ || event->spontaneous()) return;
  placed_ = true;
  FitOuterSize();
  ui::CenterOnScreen(this);
  frameChecksLeft_ = kFrameChecks;
  if (!frameFitted_) QTimer::singleShot(kFrameCheckInterval, this, &TForm1::FitOnceFrameIsKnown);
}

// Window managers report the frame only after the window is mapped, some
// with a move, some without any event: the outer size and the centring are
// redone once the frame is known, looking for it for a while.
void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (placed_ && !frameFitted_) FitOnceFrameIsKnown();
}

void TForm1::FitOnceFrameIsKnown() {
  if (frameFitted_) return;
  if (frameGeometry().size() != geometry().size()) {
    FitOuterSize();
    ui::CenterOnScreen(this);
    return;
  }
  if (--frameChecksLeft_ > 0)
    QTimer::singleShot(kFrameCheckInterval, this, &TForm1::FitOnceFrameIsKnown);
}

void TForm1::FitOuterSize() {
  const QSize frame = frameGeometry().size() - geometry().size();
  frameFitted_ = !frame.isNull();
  resize(kOuterSize - frame);
}

}  // namespace lockprep
