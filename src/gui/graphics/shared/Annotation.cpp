// Annotations: block and cell layout of the text blocks over a plot.
#include "graphics/shared/Annotation.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>
#include <map>

#include "graphics/shared/MyFonts.h"

namespace kestrel {
namespace {

// One block per block number. mode holds the kind of the last record, in list order, whose kind is
// above 0; columns and rows map each cell number to the largest measured extent in it, and origin
// is set from the placing fields after all records are read.
struct Block {
  int number = 0;
  int mode = 0;  // 0 or the last placing kind
  double columnGap = 5.0;
  double rowGap = 5.0;
  std::map<int, int> columns;  // column number -> width
  std::map<int, int> rows;     // row number -> height
  QPoint pixel;
  QPoint landscape;
  QPoint portrait;
  bool presetSize = false;
  QSize preset;
  QPoint origin;
};

// Sums extent plus gap over the cells numbered below upTo, in ascending number order; numbers
// never used take no space. Example: columns {0: 40, 2: 30}, gap 5: upTo 2 gives 45, upTo 0 gives
// 0.
int Offset(const std::map<int, int>& extents, int upTo, int gap) {
  int sum = 0;
  for (const auto& [number, extent] : extents) {
    if (number >= upTo) break;
    sum += extent + gap;
  }
  return sum;
}

// Width of the cells with the gaps between them.
int Span(const std::map<int, int>& extents, int gap) {
  // The guard keeps size() - 1 from wrapping round. Example: {40, 30}, gap 5 gives 75.
  if (extents.empty()) return 0;
  int sum = 0;
  for (const auto& entry : extents) sum += entry.second;
  return sum + gap * static_cast<int>(extents.size() - 1);
}

}  // namespace

// The low byte is red and the third byte blue: 0x000000FF gives pure red.
QColor ColorFromRef(std::uint32_t ref) {
  return QColor(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF), static_cast<int>((ref >> 16) & 0xFF));
}

TextMeasure FontMetricsMeasure() {
  return [](const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
  };
}

AnnotationLayout LayoutAnnotations(std::vector<Annotation>& records, const MyFonts& annotationFont,
                                   const AnnotationArea& where, const TextMeasure& measure) {
  AnnotationLayout layout;
  if (records.empty()) return layout;
  const double s = where.scale;
  const bool portrait = where.Portrait();

  // Records without a font of their own take the page's annotation font. The
  // height is kept unscaled: every record's font is scaled below.
  for (Annotation& record : records) {
    // The fallback is written back into the record, so a record with its own font but both heights
    // 0 keeps the page font's height on a later layout.
    if (!record.ownFont || (record.heightPortrait == 0 && record.heightLandscape == 0)) {
      record.heightPortrait = annotationFont.Height();
      record.heightLandscape = annotationFont.Height();
    }
    if (!record.ownFont || record.face.empty()) record.face = annotationFont.FaceName().toStdString();
  }

  // Blocks, newest first.
  std::vector<Block> blocks;
  auto blockOf = [&blocks](int number) -> Block& {
    for (Block& block : blocks) {
      if (block.number == number) return block;
    }
    blocks.insert(blocks.begin(), Block{});
    blocks.front().number = number;
    return blocks.front();
  };
  // All blocks are made here, so the later blockOf calls only find one and no insert can move a
  // Block while a reference to it is held.
  for (const Annotation& record : records) blockOf(record.block);

  std::vector<QFont> fonts(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    Annotation& record = records[r];
    int height = portrait ? record.heightPortrait : record.heightLandscape;
    // A zero height for this orientation falls back to the other one.
    if (height == 0) height = portrait ? record.heightLandscape : record.heightPortrait;
    MyFonts font(QString::fromStdString(record.face), height);
    fonts[r] = font.MakeScaledFont(s);
    Block& block = blockOf(record.block);
    if (record.kind > 0) block.mode = record.kind;
    switch (record.kind) {
      case Annotation::kText: {
        // An empty text is measured as "M" so its cell still gets a width and a height.
        const QString text = record.text.empty() ? QStringLiteral("M") : QString::fromStdString(record.text);
        const QSize size = measure(fonts[r], text);
        record.width = size.width();
        record.height = size.height();
        if (record.lineMode == Annotation::kNoExtent || record.lineMode == Annotation::kHeightOnly) record.width = 1;
        if (record.lineMode == Annotation::kNoExtent || record.lineMode == Annotation::kWidthOnly) record.height = 1;
        // operator[] creates a missing column at 0; hidden records are measured here too, so they
        // widen cells they are not drawn in.
        int& columnWidth = block.columns[record.column];
        columnWidth = std::max(columnWidth, record.width);
        int& rowHeight = block.rows[record.row];
        rowHeight = std::max(rowHeight, record.height);
        break;
      }
      case Annotation::kPixelPosition:
        block.pixel = QPoint(record.column, record.row);
        break;
      case Annotation::kPresetSize:
        block.presetSize = true;
        block.preset = QSize(record.column, record.row);
        break;
      case Annotation::kLandscapePosition:
        block.landscape = QPoint(record.column, record.row);
        break;
      case Annotation::kPortraitPosition:
        block.portrait = QPoint(record.column, record.row);
        break;
      default:
        break;
    }
  }

  const QRect& plot = where.plot;
  for (Block& block : blocks) {
    switch (block.mode) {
      case Annotation::kPixelPosition:
      case Annotation::kPresetSize:
        // A preset-size block takes its origin from a pixel-position record, (0, 0) without one.
        block.origin = block.pixel;
        break;
      case Annotation::kLandscapePosition:
      case Annotation::kPortraitPosition: {
        const QPoint tenths = portrait ? block.portrait : block.landscape;
        // Tenths of the plot in integer arithmetic: plot left 100, width 500, x 3 gives 100 + 1500
        // / 10 = 250.
        block.origin = QPoint(plot.left() + tenths.x() * plot.width() / 10, plot.top() + tenths.y() * plot.height() / 10);
        if (where.legendShown) {
          // With a legend the block moves by a tenth of the plot width plus the unit: down on tall
          // areas, right on wide ones.
          const int shift = plot.width() / 10 + where.unit;
          block.origin += portrait ? QPoint(0, shift) : QPoint(shift, 0);
        }
        break;
      }
      default:
        // Blocks with no placing record, or an unknown kind as mode, sit at (0, 0).
        block.origin = QPoint(0, 0);
        break;
    }
  }

  for (std::size_t r = 0; r < records.size(); ++r) {
    const Annotation& record = records[r];
    if (record.kind != Annotation::kText || record.lineMode == Annotation::kHidden) continue;
    const Block& block = blockOf(record.block);
    // Gaps scale with the fonts and are truncated: 5 at scale 1.5 gives 7.
    const int columnGap = static_cast<int>(block.columnGap * s);
    const int rowGap = static_cast<int>(block.rowGap * s);
    const QPoint cell(Offset(block.columns, record.column, columnGap), Offset(block.rows, record.row, rowGap));
    layout.texts.push_back({r, block.origin + cell, fonts[r], ColorFromRef(record.color), QString::fromStdString(record.text)});
  }

  // Frames from the newest block on, up to the first block without a placing record.
  for (const Block& block : blocks) {
    // Blocks behind the first unplaced one get no frame even when they are placed.
    if (block.mode == 0) break;
    const int columnGap = static_cast<int>(block.columnGap * s);
    const int rowGap = static_cast<int>(block.rowGap * s);
    // A preset size replaces the measured cells; the frame reaches one gap beyond the inner size
    // on every side.
    const QSize inner = block.presetSize ? block.preset
                                         : QSize(Span(block.columns, columnGap), Span(block.rows, rowGap));
    layout.frames.push_back(QRect(block.origin.x() - columnGap, block.origin.y() - rowGap, inner.width() + 2 * columnGap,
                                  inner.height() + 2 * rowGap));
  }
  return layout;
}

}  // namespace kestrel
