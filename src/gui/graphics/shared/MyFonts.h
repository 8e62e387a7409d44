#pragma once
// MyFonts: one font of a plot page (title, subtitle, axis numbers, axis
// title, annotations). It keeps the description -- face, character height in
// logical units (pixels on the screen), weight and slant -- and makes the
// QFont for a drawing, scaled to the size of the plot.

#include <QFont>
#include <QString>

class QWidget;

namespace kestrel {

class MyFonts {
 public:
  // The faces the plot pages start with; DejaVu is present on every Linux
  // desktop and renders well antialiased.
  static constexpr const char* kDefaultFace = "DejaVu Sans";
  static constexpr const char* kDefaultFixedFace = "DejaVu Sans Mono";

  MyFonts() = default;
  MyFonts(const QString& face, int height) : face_(face), height_(height) {}

  // Shows the font dialog initialised with the description; true on OK (the
  // description then holds the choice).
  bool EditFont(QWidget* parent);
  void SetFace(const QString& face) { face_ = face; }
  void SetHeight(int height) { height_ = height; }
  void SetWeight(int weight) { weight_ = weight; }
  void SetItalic(bool italic) { italic_ = italic; }

  const QString& FaceName() const { return face_; }
  int Height() const { return height_; }
  int Weight() const { return weight_; }
  bool Italic() const { return italic_; }

  // The font with the character height |trunc(height * factor)| in pixels
  // (at least 1); the stored height stays as it is.
  QFont MakeScaledFont(double factor) const;
  // Builds a font from a face and a pixel height the same way.
  static QFont MakeFont(const QString& face, int pixelHeight, int weight = QFont::Normal, bool italic = false);

 private:
  QString face_ = kDefaultFace;
  int height_ = 14;
  int weight_ = QFont::Normal;
  bool italic_ = false;
};

}  // namespace kestrel
