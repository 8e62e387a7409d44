// MyFonts: the font description of a plot page and the fonts made from it.
#include "graphics/shared/MyFonts.h"

#include <QFontDialog>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace kestrel {

QFont MyFonts::MakeFont(const QString& face, int pixelHeight, int weight, bool italic) {
  QFont font;
  // A face the system lacks falls back to DejaVu Sans rather than to
  // whatever the font configuration picks first.
  font.setFamilies(QStringList{face.isEmpty() ? QString(kDefaultFace) : face, QString(kDefaultFace)});
  font.setPixelSize(std::max(1, pixelHeight));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
  font.setItalic(italic);
  font.setStyleStrategy(QFont::PreferAntialias);
  font.setHintingPreference(QFont::PreferVerticalHinting);
  return font;
}

QFont MyFonts::MakeScaledFont(double factor) const {
  const double scaled = std::trunc(static_cast<double>(height_) * factor);
  const int pixels = std::isfinite(scaled) ? static_cast<int>(std::min(std::fabs(scaled), 10000.0)) : height_;
  return MakeFont(face_, pixels, weight_, italic_);
}

bool MyFonts::EditFont(QWidget* parent) {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, MakeScaledFont(1.0), parent);
  if (!ok) return false;
  face_ = chosen.family();
  if (chosen.pixelSize() > 0) {
    height_ = chosen.pixelSize();
  } else if (chosen.pointSizeF() > 0) {
    height_ = static_cast<int>(std::lround(chosen.pointSizeF() * 96.0 / 72.0));
  }
  weight_ = chosen.weight();
  italic_ = chosen.italic();
  return true;
}

}  // namespace kestrel
