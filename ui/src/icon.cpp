/*
 * Paints the program icon in code at four sizes, each drawn afresh rather than scaled from one
 * picture.
 */
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/ui.h"

namespace ui {
namespace {

// A padlock on a blue rounded tile, drawn at the given size.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Coordinates below are on a 64 by 64 grid; at size 16 the factor is 0.25, making the 60-unit
  // tile 15 pixels wide.
  p.scale(size / 64.0, size / 64.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  QPen shackle(QColor(0xf2, 0xf2, 0xf2), 6);
  p.setPen(shackle);
  p.setBrush(Qt::NoBrush);
  QPainterPath arc;
  arc.moveTo(21, 32);
  arc.lineTo(21, 22);
  // Starts at the left end and sweeps clockwise over the top to (43, 22).
  arc.arcTo(QRectF(21, 10, 22, 24), 180, -180);
  arc.lineTo(43, 32);
  p.drawPath(arc);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf2, 0xc2, 0x3c));
  // Drawn after the shackle to cover its ends, which reach y = 32.
  p.drawRoundedRect(QRectF(14, 30, 36, 26), 4, 4);
  p.setBrush(QColor(0x3a, 0x2a, 0x08));
  p.drawEllipse(QPointF(32, 40), 4, 4);
  p.drawRect(QRectF(30.5, 41, 3, 9));
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace ui
