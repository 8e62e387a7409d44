/*
 * Builds every picture of the program at run time with QPainter. Each toolbar icon is a lambda
 * that draws on a 24-unit square: Drawn picks the lambda by command id, and MakeIcon runs it on
 * pixmaps of two sizes scaled to that square and gathers them into one QIcon. Page and Folder are
 * shapes that several lambdas share, drawn in the order given so later shapes cover earlier ones.
 * DrawEmblem paints the emblem into any rectangle the caller gives, and ApplicationIcon renders it
 * at four pixel sizes. Pen and brush stay set on the painter between calls, so each shape sets the
 * ones it needs before it draws.
 */
#include "app/AppIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <cmath>
#include <functional>

#include "app/CommandIds.h"

namespace kestrel::AppIcons {
namespace {

const QColor kInk(0x33, 0x3b, 0x45);
const QColor kAccent(0x2f, 0x7d, 0xd1);
const QColor kWarm(0xf0, 0x8a, 0x24);
const QColor kPaper(0xfb, 0xfc, 0xfd);

using Painter = std::function<void(QPainter&)>;

// Draws on a 24 x 24 canvas at two sizes and both device-pixel ratios.
QIcon MakeIcon(const Painter& paint) {
  QIcon icon;
  // Each size gives one pixmap of the same QIcon, and Qt picks the closest one when it shows the
  // icon.
  for (int size : {24, 48}) {
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels, so it is cleared first, which also leaves the
    // background of the icon see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scale factor 1 for 24 pixels and 2 for 48, so every lambda draws in the same 0..24
    // coordinates whatever the pixel size.
    painter.scale(size / 24.0, size / 24.0);
    paint(painter);
    // The painter must release the pixmap before the pixmap is copied into the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// A sheet with its top-right corner folded over: r is the sheet's outer rectangle, and fill
// defaults to the paper colour.
void Page(QPainter& p, const QRectF& r, const QColor& fill = kPaper) {
  QPainterPath path;
  // The fold is 5 units on each side; for r = (5, 2.5, 14, 19) the corner is cut from (14, 2.5) to
  // (19, 7.5), because QRectF::right() is left plus width.
  const double fold = 5;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - fold, r.top());
  path.lineTo(r.right(), r.top() + fold);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(QPen(kInk, 1.3));
  p.setBrush(fill);
  p.drawPath(path);
  // These two lines draw the inner edges of the folded corner, making a small square under the
  // cut.
  p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
  p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// The back panel has a tab that steps down 2 units between x 9 and 11. The slanted front panel is
// drawn afterwards and covers its lower part.
void Folder(QPainter& p) {
  QPainterPath back;
  back.moveTo(2.5, 6);
  back.lineTo(9, 6);
  back.lineTo(11, 8);
  back.lineTo(20.5, 8);
  back.lineTo(20.5, 19.5);
  back.lineTo(2.5, 19.5);
  back.closeSubpath();
  // The outline pen is set once and kept for the front panel too.
  p.setPen(QPen(QColor(0xb0, 0x74, 0x10), 1.2));
  p.setBrush(QColor(0xf7, 0xc2, 0x4a));
  p.drawPath(back);
  QPainterPath front;
  front.moveTo(2.5, 19.5);
  front.lineTo(5.5, 11);
  front.lineTo(22.5, 11);
  front.lineTo(20.5, 19.5);
  front.closeSubpath();
  p.setBrush(QColor(0xfc, 0xd8, 0x72));
  p.drawPath(front);
}

// Maps a command id to its drawing; any id not listed falls to default and gets a null QIcon.
QIcon Drawn(int id) {
  switch (id) {
    case cmd::kNew:
      return MakeIcon([](QPainter& p) {
        // A page with a plus sign in its lower right corner; the two strokes cross at (16, 18).
        Page(p, QRectF(5, 2.5, 14, 19));
        p.setPen(QPen(kWarm, 2));
        p.drawLine(QPointF(16, 15), QPointF(16, 21));
        p.drawLine(QPointF(13, 18), QPointF(19, 18));
      });
    case cmd::kOpen:
      return MakeIcon([](QPainter& p) { Folder(p); });
    case cmd::kOpenCurrentFile:
      return MakeIcon([](QPainter& p) {
        Folder(p);
        p.setPen(QPen(Qt::white, 1.2));
        p.setBrush(kAccent);
        // A disc of radius 5.5 over the folder's top-right corner, drawn after the folder so it
        // covers it; its white outline sets it apart from the folder.
        p.drawEllipse(QPointF(16.5, 7), 5.5, 5.5);
        p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap));
        // Two white strokes start at the disc's centre, one pointing up and one pointing down to
        // the right.
        p.drawLine(QPointF(16.5, 7), QPointF(16.5, 4));
        p.drawLine(QPointF(16.5, 7), QPointF(18.7, 8.2));
      });
    case cmd::kSave:
      return MakeIcon([](QPainter& p) {
        p.setPen(QPen(kInk, 1.3));
        p.setBrush(kAccent);
        // A rounded square with a lighter strip at the top and a panel near the bottom, each drawn
        // over the body.
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(7, 3.5, 10, 6));
        p.setBrush(QColor(0xdd, 0xe6, 0xf0));
        p.drawRect(QRectF(6.5, 13, 11, 7.5));
      });
    case cmd::kEditCut:
      return MakeIcon([](QPainter& p) {
        p.setPen(QPen(kInk, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Two crossed strokes whose lower ends stop above two rings.
        p.drawLine(QPointF(7, 3), QPointF(15.5, 15));
        p.drawLine(QPointF(17, 3), QPointF(8.5, 15));
        // The rings are outlines only, so the strokes stay visible through them.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kWarm, 1.8));
        p.drawEllipse(QPointF(7, 18), 3.2, 3.2);
        p.drawEllipse(QPointF(17, 18), 3.2, 3.2);
      });
    case cmd::kEditCopy:
      return MakeIcon([](QPainter& p) {
        // The back page, with a tinted fill, is drawn first; the front page is drawn 6 units right
        // and 5 units down so it covers part of it.
        Page(p, QRectF(3.5, 2.5, 11, 14), QColor(0xe4, 0xea, 0xf2));
        Page(p, QRectF(9.5, 7.5, 11, 14));
      });
    case cmd::kEditPaste:
      return MakeIcon([](QPainter& p) {
        p.setPen(QPen(QColor(0x8a, 0x5a, 0x1e), 1.3));
        p.setBrush(QColor(0xd9, 0xa4, 0x5f));
        // The board comes first, then the clip on its top edge, then a page that covers its lower
        // right.
        p.drawRoundedRect(QRectF(3.5, 4, 14, 17), 1.5, 1.5);
        p.setBrush(QColor(0x9a, 0xa4, 0xb0));
        p.drawRoundedRect(QRectF(7, 2.5, 7, 3.5), 1, 1);
        Page(p, QRectF(10.5, 9.5, 10, 12));
      });
    case cmd::kPrint:
      return MakeIcon([](QPainter& p) {
        // The sheet comes first, so the printer body, drawn next, hides its lower part, and the
        // output sheet is drawn over the body.
        Page(p, QRectF(6.5, 2.5, 11, 8));
        p.setPen(QPen(kInk, 1.3));
        p.setBrush(QColor(0x9a, 0xa4, 0xb0));
        p.drawRoundedRect(QRectF(2.5, 9.5, 19, 9), 2, 2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(6.5, 15, 11, 6.5));
        // With no pen, the small status dot has no outline.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3c, 0xc0, 0x6a));
        p.drawEllipse(QPointF(18.5, 12.5), 1.1, 1.1);
      });
    case cmd::kTreeView:
      return MakeIcon([](QPainter& p) {
        p.setPen(QPen(kInk, 1.2));
        // The connector lines are drawn before the boxes, so each box covers the end of its line.
        p.drawLine(QPointF(6, 6), QPointF(6, 18));
        p.drawLine(QPointF(6, 12), QPointF(12, 12));
        p.drawLine(QPointF(6, 18), QPointF(12, 18));
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(3, 3, 6, 5), 1, 1);
        p.setBrush(kWarm);
        p.drawRoundedRect(QRectF(12, 9.5, 9, 5), 1, 1);
        p.setBrush(QColor(0x3c, 0xb0, 0x6a));
        p.drawRoundedRect(QRectF(12, 15.5, 9, 5), 1, 1);
      });
    case cmd::kViewCreate2:  // colour view
      return MakeIcon([](QPainter& p) {
        QLinearGradient gradient(QPointF(3, 21), QPointF(21, 3));
        gradient.setColorAt(0.0, QColor(0x1d, 0x1f, 0x6b));
        gradient.setColorAt(0.35, QColor(0x2f, 0x7d, 0xd1));
        gradient.setColorAt(0.65, QColor(0x52, 0xd1, 0x7c));
        gradient.setColorAt(0.85, QColor(0xf7, 0xd0, 0x3c));
        gradient.setColorAt(1.0, QColor(0xe8, 0x4a, 0x27));
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
        p.setPen(QPen(QColor(255, 255, 255, 150), 0.8));
        // With v = 7.5, 12 and 16.5 (21 fails the test), three lines are drawn each way, 4.5 units
        // apart.
        for (double v = 7.5; v < 20; v += 4.5) {
          p.drawLine(QPointF(3.5, v), QPointF(20.5, v));
          p.drawLine(QPointF(v, 3.5), QPointF(v, 20.5));
        }
      });
    case cmd::kViewCreate8:  // data list
      return MakeIcon([](QPainter& p) {
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(kPaper);
        p.drawRoundedRect(QRectF(3, 3.5, 18, 17), 1.5, 1.5);
        p.setBrush(kAccent);
        p.drawRect(QRectF(3, 3.5, 18, 4));
        p.setPen(QPen(QColor(0x9a, 0xa4, 0xb0), 1));
        // Rows at y = 11.5, 15.5 and 19.5 under the header band, with one column divider at x 9.
        for (double y = 11.5; y < 20; y += 4) p.drawLine(QPointF(3.5, y), QPointF(20.5, y));
        p.drawLine(QPointF(9, 7.5), QPointF(9, 20.5));
      });
    case cmd::kAllAdetView:
      return MakeIcon([](QPainter& p) {
        const QColor colours[4] = {kAccent, QColor(0x52, 0xd1, 0x7c), kWarm, QColor(0x8e, 0x5b, 0xd6)};
        for (int i = 0; i < 4; ++i) {
          p.setPen(QPen(kInk, 1));
          p.setBrush(colours[i]);
          // i % 2 picks the column and i / 2 picks the row; for i = 3 the square sits at (12.5,
          // 12.5). With a step of 10 and a size of 9, the squares are 1 unit apart.
          p.drawRoundedRect(QRectF(2.5 + (i % 2) * 10, 2.5 + (i / 2) * 10, 9, 9), 1.5, 1.5);
        }
      });
    case cmd::kThreadQueue:
      return MakeIcon([](QPainter& p) {
        p.setPen(Qt::NoPen);
        const double widths[4] = {17, 12, 14, 7};
        for (int i = 0; i < 4; ++i) {
          p.setBrush(i == 0 ? kWarm : kAccent);
          // Bars are 4.5 units apart and 3 high; only the first bar takes the warm colour, and the
          // last bar, at y 17, is 7 wide.
          p.drawRoundedRect(QRectF(3.5, 3.5 + i * 4.5, widths[i], 3), 1.5, 1.5);
        }
      });
    case cmd::kAbout:
      return MakeIcon([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.setBrush(Qt::white);
        // A dot above a vertical bar, both in white on the disc.
        p.drawEllipse(QPointF(12, 7.3), 1.5, 1.5);
        p.drawRoundedRect(QRectF(10.7, 10, 2.6, 8), 1, 1);
      });
    default:
      return {};
  }
}

}  // namespace

// save and restore leave the caller's pen, brush and hints as they were.
void DrawEmblem(QPainter& painter, const QRectF& bounds) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The shorter side sets the size, so the circle fits a rectangle of any shape and is centred in
  // it.
  const double size = std::min(bounds.width(), bounds.height());
  const QPointF centre = bounds.center();
  const double r = size / 2.0;

  QRadialGradient glow(centre, r);
  glow.setColorAt(0.0, QColor(0x3c, 0x8c, 0xe0));
  glow.setColorAt(0.75, QColor(0x1a, 0x3f, 0x74));
  glow.setColorAt(1.0, QColor(0x10, 0x24, 0x44));
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(centre, r, r);

  // Debye rings of the powder and the flat cone's spot rows.
  for (int i = 1; i <= 4; ++i) {
    // For i = 1 to 4 the ring radii are 0.40r, 0.58r, 0.76r and 0.94r. Each ring is 8% flatter in
    // height, and rings further out are more opaque (alpha 70 to 160).
    const double ri = r * (0.22 + 0.18 * i);
    // The pen is at least 1 pixel wide, so the rings stay visible on small icons.
    painter.setPen(QPen(QColor(255, 255, 255, 40 + 30 * i), std::max(1.0, size / 90.0)));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, ri, ri * 0.92);
  }
  painter.setPen(Qt::NoPen);
  // 5 rows of 9 candidate spots each; spots that fall too far from the centre are skipped.
  for (int row = -2; row <= 2; ++row) {
    for (int k = -4; k <= 4; ++k) {
      // Each row shifts right by 0.05r per row, and the k² term bends the row downward toward its
      // ends. For row 0 and k = 4: x = c + 0.76r, y = c + 0.32r, d ≈ 0.82r, so the spot is kept.
      const double x = centre.x() + k * r * 0.19 + row * r * 0.05;
      const double y = centre.y() + row * r * 0.26 + 0.02 * r * k * k;
      const double d = std::hypot(x - centre.x(), y - centre.y());
      // For row 2 and k = 4, d ≈ 1.2r, which is over 0.86r, so the spot is not drawn.
      if (d > r * 0.86) continue;
      // strength is 1 at the centre and falls to about 0.14 at the cut-off distance, making inner
      // spots larger, more opaque and less green.
      const double strength = 1.0 - d / r;
      // With strength in 0..1, alpha runs from 120 to 255 and the green channel drops by up to 60.
      painter.setBrush(QColor(0xff, 0xc8 - static_cast<int>(60 * strength), 0x40, 120 + static_cast<int>(135 * strength)));
      const double spot = size * (0.012 + 0.025 * strength);
      painter.drawEllipse(QPointF(x, y), spot, spot);
    }
  }
  // The direct beam.
  painter.setBrush(QColor(255, 255, 255, 230));
  // It is drawn last, 3.5% of the size in radius, so it lies over the rings and spots.
  painter.drawEllipse(centre, size * 0.035, size * 0.035);
  painter.restore();
}

QIcon ApplicationIcon() {
  QIcon icon;
  // No scaling here: DrawEmblem fits itself to the rectangle, so each pixel size is drawn at full
  // detail.
  for (int size : {16, 32, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    DrawEmblem(painter, QRectF(0, 0, size, size));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Null for any command Drawn does not list.
QIcon CommandIcon(int id) { return Drawn(id); }

}  // namespace kestrel::AppIcons
