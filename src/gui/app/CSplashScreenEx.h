#pragma once
// CSplashScreenEx: the borderless start-up picture. It is drawn by the
// program itself and shows the program title with its version, two seconds
// later a second line and one second after that "for the Flat-Cone
// Diffractormeter Q4"; then it closes. It fades in over 500 ms and out over
// 200 ms where the window system can change a window's opacity.

#include <QTimer>
#include <QWidget>

class QPropertyAnimation;

namespace kestrel {

class CSplashScreenEx : public QWidget {
  Q_OBJECT
 public:
  explicit CSplashScreenEx(QWidget* parent = nullptr);

  // Shows the splash over the centre of `over` (the screen when null).
  void ShowCentered(QWidget* over);
  // The number of text lines shown so far (1 to 3).
  int LinesShown() const { return lines_; }
  // Starts the fade-out; the window deletes itself when it is done.
  void FadeOut();

  static bool CanFade();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int lines_ = 1;
  QTimer steps_;
  bool closing_ = false;
};

}  // namespace kestrel
