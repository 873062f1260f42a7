// The controls that Tab and Shift+Tab visit in a window, in the order a
// keyboard user meets them.
#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <string>

namespace keytools_test {

// A control as a tab-order table names it: a button by its caption, any
// other control by its object name.
inline QString ControlName(const QWidget* control) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  return control->objectName();
}

// Shows and activates window, then presses key where the keyboard sends it
// (the focused control) until the focus is back where it started. The first
// name is the control focused when the window opened; an empty list means
// the window did not become active or nothing had the focus.
inline QStringList FocusCycle(QWidget* window, Qt::Key key) {
  constexpr int kMostControls = 16;  // a broken chain must not loop forever
  window->show();
  window->activateWindow();
  QStringList visited;
  if (!QTest::qWaitForWindowActive(window)) return visited;
  QWidget* const first = QApplication::focusWidget();
  QWidget* focused = first;
  while (focused != nullptr && visited.size() < kMostControls) {
    visited << ControlName(focused);
    QTest::keyClick(focused, key);
    focused = QApplication::focusWidget();
    if (focused == first) break;
  }
  return visited;
}

// Expects the window that make() opens to start with the focus on the first
// control of tabOrder, Tab to visit the controls in that order and Shift+Tab
// in the reverse one; each direction gets a freshly made window.
template <class MakeWindow>
void ExpectTabOrder(MakeWindow make, const QStringList& tabOrder) {
  QStringList backwards;
  if (!tabOrder.isEmpty()) backwards << tabOrder.front();
  for (qsizetype i = tabOrder.size() - 1; i > 0; --i) backwards << tabOrder[i];
  const struct {
    Qt::Key key;
    const char* name;
    const QStringList& visited;
  } cases[] = {{Qt::Key_Tab, "Tab", tabOrder}, {Qt::Key_Backtab, "Shift+Tab", backwards}};
  for (const auto& c : cases) {
    auto window = make();
    EXPECT_EQ(FocusCycle(&*window, c.key).join(" | ").toStdString(),
              c.visited.join(" | ").toStdString())
        << c.name;
  }
}

}  // namespace keytools_test
