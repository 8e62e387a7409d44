/*
 * Draws and times a frameless start-up window. ShowCentered places the window, fades it in where
 * the platform allows and starts the single-shot steps_ timer. Each timeout reveals one more text
 * line and re-arms the timer until three lines show; the next timeout calls FadeOut. FadeOut may
 * be reached from both the timer and a mouse click, so closing_ makes it act once. It ends in
 * close(), which deletes the widget because of WA_DeleteOnClose. paintEvent draws the background,
 * emblem and title, then the first lines_ text lines.
 */
#include "app/CSplashScreenEx.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

#include "app/AppIcons.h"
#include "app/AppVersion.h"

namespace kestrel {
namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 320;
constexpr int kFadeInMs = 500;
constexpr int kFadeOutMs = 200;
constexpr int kSecondLineMs = 2000;
constexpr int kThirdLineMs = 1000;
constexpr int kCloseAfterMs = 1500;

}  // namespace

CSplashScreenEx::CSplashScreenEx(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("SplashScreen"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(kWidth, kHeight);
  steps_.setSingleShot(true);
  connect(&steps_, &QTimer::timeout, this, [this] {
    // Timeline: lines_ starts at 1 and ShowCentered waits 2000 ms. The first timeout sets lines_
    // to 2 and waits 1000 ms. The second sets it to 3 and waits 1500 ms. The third finds lines_ ==
    // 3 and fades out, 4.5 s after showing.
    if (lines_ < 3) {
      ++lines_;
      update();
      steps_.start(lines_ == 2 ? kThirdLineMs : kCloseAfterMs);
    } else {
      FadeOut();
    }
  });
}

// The offscreen and minimal platforms are taken as unable to change window opacity, so showing and
// closing skip the animations there.
bool CSplashScreenEx::CanFade() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void CSplashScreenEx::ShowCentered(QWidget* over) {
  QRect area;
  if (over != nullptr && over->isVisible())
    area = over->frameGeometry();
  else if (QGuiApplication::primaryScreen() != nullptr)
    area = QGuiApplication::primaryScreen()->availableGeometry();
  // area stays a default, invalid QRect when there is no visible `over` and no primary screen; the
  // window then keeps its position. Example: a 1920x1080 area at 0,0 has centre (959,539), rect()
  // has centre (279,159), so the window moves to (680,380).
  if (area.isValid()) move(area.center() - rect().center());
  if (CanFade()) {
    // Opacity is set to zero before show() so the window never appears at full opacity before the
    // fade starts.
    setWindowOpacity(0.0);
    show();
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(kFadeInMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  } else {
    show();
  }
  raise();
  // The line timer starts whether or not the fade-in runs, so the timing is the same on every
  // platform.
  steps_.start(kSecondLineMs);
}

void CSplashScreenEx::FadeOut() {
  if (closing_) return;
  closing_ = true;
  steps_.stop();
  // With no animation possible, or a window that was never shown, it closes at once, which also
  // deletes it.
  if (!CanFade() || !isVisible()) {
    close();
    return;
  }
  auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
  fade->setDuration(kFadeOutMs);
  // The fade-out starts from the current opacity, so a click during the fade-in continues from
  // that value instead of jumping to 1.
  fade->setStartValue(windowOpacity());
  fade->setEndValue(0.0);
  connect(fade, &QPropertyAnimation::finished, this, &QWidget::close);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Any click on the splash ends it early; later clicks do nothing because of closing_.
void CSplashScreenEx::mousePressEvent(QMouseEvent*) { FadeOut(); }

void CSplashScreenEx::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF all = rect();

  QLinearGradient background(all.topLeft(), all.bottomRight());
  background.setColorAt(0.0, QColor(0x14, 0x24, 0x3d));
  background.setColorAt(1.0, QColor(0x0b, 0x13, 0x22));
  painter.fillRect(all, background);

  // The emblem's rectangle runs past the top and right edges and is clipped to the window.
  AppIcons::DrawEmblem(painter, QRectF(all.width() - 250, -40, 300, 300));

  painter.setPen(QColor(0xf0, 0x8a, 0x24));
  painter.drawLine(QPointF(36, 150), QPointF(240, 150));

  QFont title(QStringLiteral("DejaVu Sans"));
  title.setPixelSize(40);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(36, 70, 400, 60), Qt::AlignLeft | Qt::AlignBottom, MainTitle());

  // The text lines in the program's small font (10 points).
  QFont text(QStringLiteral("DejaVu Sans"));
  text.setPointSize(10);
  painter.setFont(text);
  painter.setPen(QColor(0xdd, 0xe6, 0xf0));
  const QString lines[3] = {QStringLiteral("%1  Version %2").arg(MainTitle(), VersionText()), SplashSubtitle(),
                            QStringLiteral("for the Flat-Cone Diffractormeter Q4")};
  // The i < 3 bound keeps the index inside lines[] even if lines_ were larger.
  for (int i = 0; i < lines_ && i < 3; ++i)
    painter.drawText(QRectF(36, 168 + i * 26, all.width() - 72, 24), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);

  painter.setPen(QColor(0x7a, 0x8b, 0xa3));
  QFont small(QStringLiteral("DejaVu Sans"));
  small.setPointSize(8);
  painter.setFont(small);
  painter.drawText(QRectF(36, all.height() - 36, all.width() - 72, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Aldermoor"));
  painter.setPen(QColor(0x2f, 0x7d, 0xd1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(all.adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace kestrel
