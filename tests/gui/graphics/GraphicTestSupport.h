#pragma once
// Test support for the plot views: a line view that draws its map as
// coloured cells, records its updates, intersections and messages, and can
// be laid out for a window size without being shown.

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "../views/ViewTestSupport.h"
#include "graphics/curves/CView2D.h"

namespace kestrel::graphictest {

class CellView : public CView2D {
 public:
  using CView2D::CView2D;

  std::vector<int> hints;
  std::vector<std::pair<MapPoint, MapPoint>> intersections;
  std::vector<std::string> messages;
  std::vector<QString> statusTexts;
  QString copied;

  // Lays the view out for a window of the given size (as a paint would).
  void LayOut(QSize size) {
    resize(size);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    ComputeLayout(painter, image.rect());
  }
  void OnUpdate(int hint, NXattribute* node) override {
    hints.push_back(hint);
    CView2D::OnUpdate(hint, node);
  }
  void Intersection(bool, QWidget*) override { intersections.push_back({DragStart(), DragEnd()}); }
  void DrawExtra(QPainter& painter, const GraphicLayout& layout) override {
    // Each cell of the current plane, red where the value is positive.
    const DoubleMap& map = Map();
    if (map.Dims() < 2) return;
    painter.save();
    painter.setClipRect(layout.plot);
    for (int j = 0; j < map.AxisSize(2); ++j) {
      for (int i = 0; i < map.AxisSize(1); ++i) {
        const double v = map.Value(i, j);
        if (v == EMPTY || v <= 0) continue;
        const QRect cell(RealToScreen(i, j + 1), RealToScreen(i + 1, j));
        painter.fillRect(cell, Qt::red);
      }
    }
    painter.restore();
  }
  using CViewGraphic::ComputeLayout;

 protected:
  void ShowStatus(const QString& text) override { statusTexts.push_back(text); }
  void ShowMessage(const QString& text) override { messages.push_back(text.toStdString()); }
  void CopyText(const QString& text) override { copied = text; }
};

inline void SendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
                      Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, QPointF(at), widget.mapToGlobal(QPointF(at)), button, held, modifiers);
  QCoreApplication::sendEvent(&widget, &event);
}

// A left-button drag from a to b.
inline void Drag(QWidget& widget, QPoint a, QPoint b) {
  SendMouse(widget, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
  SendMouse(widget, QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
  SendMouse(widget, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
  SendMouse(widget, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

inline void Wheel(QWidget& widget, QPoint at, int delta) {
  QWheelEvent event(QPointF(at), widget.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&widget, &event);
}

}  // namespace kestrel::graphictest
