// User-interface parts shared by lockprep, lockinfo and driveflag.
#pragma once
#include <QByteArray>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>
#include <functional>

class QWidget;

namespace ui {

// ---- Message boxes ---------------------------------------------------------
enum class MessageIcon { None, Warning, Error, Information };

struct Message {
  QString title;
  QString text;
  MessageIcon icon;
};

// How a window tells the user something. Each window is given one: the
// programs pass the real box, tests one that records what the user would read.
class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Returns once the user has taken note (the real box is modal).
  virtual void Present(const Message& message) = 0;
};

// A modal box with one OK button, centred on the screen, titled with the
// message's title.
class MessageBoxPresenter : public MessagePresenter {
 public:
  void Present(const Message& message) override;
};

// ---- Fonts -----------------------------------------------------------------
// "宋体", falling back through fontconfig to an installed Song/Ming face.
QFont SongFontPixels(int pixelSize);
QFont SongFontPoints(int pointSize);

// ---- Dialog units ----------------------------------------------------------
// Horizontal and vertical base units of a dialog font: the average width of
// the Latin letters and the character height, in pixels.
QSize DialogBaseUnits(const QFont& font);
QRect DialogUnitsToPixels(const QRect& dialogUnits, const QSize& baseUnits);

// ---- Program icon ----------------------------------------------------------
QIcon ProgramIcon();

// ---- Text encoding at the file boundary ------------------------------------
// GB2312 bytes of a text (characters outside GB2312 become '?').
QByteArray ToGb2312(const QString& text);
QString FromGb2312(const QByteArray& bytes);

// ---- Windows ---------------------------------------------------------------
void CenterOnScreen(QWidget* window);

// The about box: 235 x 55 dialog units, icon at (11, 17), "<name> 1.0 版" at
// (40, 10), default button "确定" at (178, 7) 50 x 14; caption "关于 <name>".
class AboutDialog : public QDialog {
 public:
  AboutDialog(const QString& programName, QWidget* parent = nullptr);
};

// Linux windows have no application-owned system menu: the item goes into the
// window's context menu (right click on the window background).
void InstallAboutItem(QWidget* window, const QString& itemText,
                      std::function<void()> openAbout);

}  // namespace ui
