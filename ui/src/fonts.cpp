/*
 * Builds the Song-style fonts and converts dialog units to pixels with integer arithmetic. Point
 * sizes are turned into pixel sizes first, so both font functions share one path. A dialog
 * measures its font with DialogBaseUnits, then passes the result to DialogUnitsToPixels for each
 * rectangle.
 */
#include <QFontMetrics>
#include <QStringList>

#include "ui/ui.h"

namespace ui {
namespace {

// "宋体" first; fontconfig resolves it where an alias exists, otherwise the
// installed Song/Ming faces follow.
const QStringList& SongFamilies() {
  static const QStringList families{
      QStringLiteral("宋体"),          QStringLiteral("SimSun"),
      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing"),
      QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"),
      QStringLiteral("serif")};
  return families;
}

QFont SongFont() {
  QFont font;
  font.setFamilies(SongFamilies());
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setStyleHint(QFont::Serif);
  return font;
}

}  // namespace

QFont SongFontPixels(int pixelSize) {
  QFont font = SongFont();
  font.setPixelSize(pixelSize);
  return font;
}

// Adding 36, half of 72, rounds to nearest: 9 points give (864 + 36) / 72 = 12.
QFont SongFontPoints(int pointSize) {
  // Laid out for 96 pixels per inch: 9 points are 12 pixels.
  return SongFontPixels((pointSize * 96 + 36) / 72);
}

QSize DialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The 52 letters divided by 26 give twice the average width; adding 1 before halving rounds it,
  // so 312 pixels give 12, then 6.
  const int width = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
  return QSize(width, metrics.height());
}

QRect DialogUnitsToPixels(const QRect& du, const QSize& base) {
  // Adding half the divisor rounds to nearest: 126 units at base width 6 give 758 / 4 = 189.
  auto x = [&](int v) { return (v * base.width() + 2) / 4; };
  auto y = [&](int v) { return (v * base.height() + 4) / 8; };
  return QRect(x(du.x()), y(du.y()), x(du.width()), y(du.height()));
}

}  // namespace ui
