// The main window of lockprep: one group box with the initialise button and
// the version button below it. The window works on the key path that its
// creation located and never looks the key up again.
#pragma once
#include <QWidget>
#include <array>

#include "keylib/keylib.h"
#include "ui/ui.h"

class QGroupBox;
class QPushButton;

namespace lockprep {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Every message goes to messages, which must outlive the window.
  TForm1(keylib::KeyLibrary& keys, ui::MessagePresenter& messages, QWidget* parent = nullptr);

  // True when creation found no key: the window is not to be shown and the
  // program ends as soon as its event loop runs.
  bool quitRequested() const { return quitRequested_; }

  QGroupBox* GroupBox3;
  QPushButton* Button17;
  QPushButton* Button1;

 public slots:
  void FormCreate();
  void Button17Click();
  void Button1Click();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void CreateControls();
  void FitOuterSize();
  void FitOnceFrameIsKnown();
  void Tell(const QString& text);
  void LogWhy(int32_t result);

  keylib::KeyLibrary& keys_;
  ui::MessagePresenter& messages_;
  // Located while the window is created; both buttons use it as it was found.
  std::array<char, keylib::kKeyPathSize> keyPath_{};
  bool quitRequested_ = false;
  bool placed_ = false;       // centred on its first showing
  bool frameFitted_ = false;  // outer size set with the frame's real margins
  int frameChecksLeft_ = 0;   // looks after showing, for window managers that tell late
};

}  // namespace lockprep
