#pragma once
// Annotations: blocks of text cells drawn over a plot (the fit display
// writes its parameters this way). Records are grouped into blocks by block
// number; within a block the kind-0 records are cells of a table whose
// column widths and row heights follow the largest cell. Records of kinds
// 1 to 4 place their block.

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

class MyFonts;

struct Annotation {
  enum Kind : int {
    kText = 0,               // a text cell at (column, row)
    kPixelPosition = 1,      // the block sits at pixel (column, row)
    kPresetSize = 2,         // the block is (column x row) pixels large
    kLandscapePosition = 3,  // position in tenths of the plot, wide areas
    kPortraitPosition = 4,   // position in tenths of the plot, tall areas
  };
  enum LineMode : int {
    kNormal = 0,
    kNoExtent = 1,   // counts neither width nor height
    kWidthOnly = 2,
    kHeightOnly = 3,
    kHidden = 4,     // not drawn
  };

  int column = 0;           // for kinds 1 to 4 the x value
  int row = 0;              // for kinds 1 to 4 the y value
  std::string text;
  std::uint32_t color = 0;  // 0x00BBGGRR
  int heightPortrait = 0;   // character height on tall drawing areas
  int heightLandscape = 0;  // character height on wide drawing areas
  std::string face;
  int width = 0;            // measured while drawing
  int height = 0;
  bool ownFont = false;
  int block = 0;
  int kind = kText;
  int lineMode = kNormal;
};

// 0x00BBGGRR as a colour.
QColor ColorFromRef(std::uint32_t ref);

// Where the annotations are drawn.
struct AnnotationArea {
  QRect area;             // the whole drawing area
  QRect plot;             // the plot rectangle
  double scale = 1.0;     // the font scale of the layout
  int unit = 0;           // the legend distance of the layout
  bool legendShown = false;
  bool Portrait() const { return area.width() < area.height(); }
};

struct PlacedAnnotation {
  std::size_t record = 0;  // index into the record list
  QPoint topLeft;
  QFont font;
  QColor color;
  QString text;
};

struct AnnotationLayout {
  std::vector<PlacedAnnotation> texts;
  std::vector<QRect> frames;  // one-pixel black frames
};

// The size of a text in a font (a QFontMetrics measure on screen; tests
// may use their own).
using TextMeasure = std::function<QSize(const QFont& font, const QString& text)>;
TextMeasure FontMetricsMeasure();

// Lays out the records (their measured width and height and their font
// fields are written back) with the annotation font of the page.
AnnotationLayout LayoutAnnotations(std::vector<Annotation>& records, const MyFonts& annotationFont,
                                   const AnnotationArea& where, const TextMeasure& measure);

}  // namespace kestrel
