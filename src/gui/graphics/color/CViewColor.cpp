// CViewColor: lifecycle, the dataset copy, the colour image and the legend.
#include "graphics/color/CViewColor.h"

#include "plot/DatasetAxes.h"

#include <QDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "app/AppServices.h"
#include "document/settings/AppOptions.h"
#include "graphics/ColorRange.h"
#include "graphics/color/ColorTransfer.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/FrameBlockJobs.h"
#include "graphics/color/FrameJobWatch.h"
#include "geometry/projection/NodeElements.h"
#include "transform/CorrectionDatasets.h"
#include "nexus/NodeLoader.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "numeric/MapCellReads.h"
#include "parameters/ViewParameters.h"
#include "plot/DatasetAxes.h"

namespace kestrel {

CViewColor::CViewColor(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CView2D(document, std::move(request), parent) {
  SetUpToDate(false);
  // Recalculation follows hint 2 only: a recalculation on every update
  // would start again with the update that ends it.
  SetRecalculateAlways(false);
  setMouseTracking(true);
}

CViewColor::~CViewColor() {
  // A job of the view reads the document's dataset: it stops and has let go
  // of it before the view goes.
  delete frameJob_;
}

void CViewColor::OnInitialUpdate() {
  // The experiment parameters that the view's "Experiment Parameter" sheet edits.
  viewLayer_ = &ViewParameters::Of(*this, Document()).ViewLayer();
  // The colour scales live in the directory of the options (on a first start
  // Bind fills it with the shipped scales); without one the view keeps the
  // built-in "Default" scale.
  const std::string& directory = ApplicationOptions().colorListDirectory;
  if (!directory.empty()) color_.Bind(directory);
  // The settings handed over to new windows, or the stored defaults.
  ApplyNewViewColors(color_, Document());
  CView2D::OnInitialUpdate();
  RebuildLegend();
  if (IsUpToDate()) RebuildImage();
}

void CViewColor::OnUpdate(int hint, NXattribute* node) {
  // A changed node matters only when it is the view's own.
  if (hint == 16 && node != nullptr && (!Request() || Request()->SourceNode() != node)) return;
  int bits = hint == 16 ? graphichint::kAll : hint;
  if ((bits & graphichint::kRecalculate) != 0) Recalculate();
  if (IsUpToDate()) {
    // Single frames: another slice is read from the file.
    if ((bits & graphichint::kRebuildImage) != 0 && singleFrames_ && frameInMap_ != Slice()) ReadShownFrame();
    if ((bits & graphichint::kRebuildImage) != 0) RebuildImage();
    if ((bits & graphichint::kRebuildLegend) != 0) RebuildLegend();
  }
  CView2D::OnUpdate(bits & ~graphichint::kRecalculate, node);
}

double CViewColor::Monitor() const { return viewLayer_ ? viewLayer_->beam.Monitor() : EMPTY; }

void CViewColor::SetMonitor(double monitor) {
  if (viewLayer_) viewLayer_->beam.SetMonitor(monitor);
}

double CViewColor::IntensityFactor() const {
  if (!referencesAreMonitor_) return 1.0;
  const double monitor = Monitor();
  return monitor == EMPTY ? 1.0 : monitor;
}

double CViewColor::BeamMonitor() const { return IntensityFactor(); }

// ---- The dataset copy ----

bool CViewColor::Recalculate() {
  const ViewRequest* request = Request();
  NXdaten* node = request ? AsNode(request->SourceNode()) : nullptr;
  if (!node || node->IsGroup() || calculating_) return false;
  const std::vector<std::int32_t> dims = node->Dims();
  const int rank = static_cast<int>(dims.size());
  if (rank != 2 && rank != 3) return false;
  for (std::int32_t d : dims) {
    if (d < 1) return false;
  }
  calculating_ = true;
  SetUpToDate(false);
  const int slices = rank == 3 ? dims[0] : 1;
  const int rows = dims[static_cast<std::size_t>(rank - 2)];
  const int columns = dims[static_cast<std::size_t>(rank - 1)];
  // The image's X axis runs along the dataset's last dimension; with the X
  // axis variable "Last Index" the image is turned, X running along the
  // rows.
  const bool turned = Parameters().X().variable == "Last Index";
  const int nx = turned ? rows : columns;
  const int ny = turned ? columns : rows;
  NexusTree& tree = Document().Tree();
  // A run not in memory, small or large, shows one frame at a time, read
  // from its file (the whole map is built by a job when a command needs
  // it): the first picture waits for one frame only.
  const bool single = rank == 3 && !turned && ShowsFramesFromFile(&tree, node);
  DoubleMap& map = Map();
  bool created = false;
  try {
    created = rank == 3 && !single ? map.Create(nx, ny, slices) : map.Create(nx, ny);
  } catch (const std::bad_alloc&) {
    created = false;
  }
  if (!created) {
    calculating_ = false;
    if (rank == 3 && !single)
      ShowMessage(QString::fromStdString("The " + std::to_string(slices) + " frames of " + node->GetPath() +
                                         " do not fit into memory as one map."));
    return false;
  }
  singleFrames_ = single;
  const std::int64_t count = static_cast<std::int64_t>(nx) * ny * (single ? 1 : slices);
  SetSliceMaximum(slices - 1, 0);
  if (single) {
    // The references are 1: the map holds plain counts.
    std::fill(map.ReferenceArray(), map.ReferenceArray() + count, 1.0);
    frameInMap_ = -1;
    ReadShownFrame();
  } else {
    std::vector<double> elements;
    {
      NodeUse use(node, &tree);
      if (!node->InMemory()) EnsureLoaded(tree, node);
      ReadElements(node, 0, count, elements);
    }
    // Element (s * rows + r) * columns + c goes to cell (c, r) of slice s, so
    // that the stored order of the dataset is the map's linear order; turned,
    // to cell (r, c). The map takes a slice at a time (a large map keeps its
    // tiles); the references are 1: the map holds plain counts.
    const std::int64_t plane = static_cast<std::int64_t>(rows) * columns;
    std::vector<double> values(static_cast<std::size_t>(plane));
    const std::vector<double> references(static_cast<std::size_t>(plane), 1.0);
    for (std::int64_t first = 0; first < count; first += plane) {
      for (std::int64_t k = 0; k < plane; ++k) {
        std::int64_t cell = k;
        if (turned) cell = (k % columns) * rows + k / columns;
        values[static_cast<std::size_t>(cell)] = elements[static_cast<std::size_t>(first + k)];
      }
      if (!map.WriteCells(first, plane, values.data(), references.data())) {
        map.Clear(false);
        calculating_ = false;
        ShowMessage(QString::fromStdString("The " + std::to_string(slices) + " frames of " + node->GetPath() +
                                           " do not fit into memory as one map."));
        return false;
      }
    }
  }
  SetReferencesAreMonitor(false);
  if (filled_ && turned != filledTurned_) {
    // The other orientation: the full new range replaces the old windows.
    while (Zoom().Depth() > 1) ZoomOut();
    GraphicAxisValues& x = Parameters().X();
    GraphicAxisValues& y = Parameters().Y();
    x.minimum = y.minimum = GraphicAxisValues::kInitialMinimum;
    x.maximum = y.maximum = GraphicAxisValues::kInitialMaximum;
  }
  filled_ = true;
  filledTurned_ = turned;
  // The axes the dataset names for the image's dimensions (where their
  // values rise or fall evenly enough to draw an image over them).
  double xFrom = 0.0, xTo = nx, yFrom = 0.0, yTo = ny;
  std::string xTitle, yTitle;
  {
    std::vector<std::string> notes;
    const std::vector<DatasetAxis> axes = FindDatasetAxes(tree, *node, 600, &notes);
    for (const std::string& note : notes) LogMessage(note + " The element index is used instead.");
    const std::size_t xDim = static_cast<std::size_t>(turned ? rank - 2 : rank - 1);
    const std::size_t yDim = static_cast<std::size_t>(turned ? rank - 1 : rank - 2);
    auto apply = [&map](const DatasetAxis& axis, int a, double& from, double& to, std::string& title) {
      if (!axis.Named() || !axis.Monotonic() || map.Axis(a) == nullptr || map.AxisSize(a) != static_cast<int>(axis.values.size()))
        return;
      DoubleMapAxis& target = *map.Axis(a);
      for (std::size_t i = 0; i < axis.values.size(); ++i) target.SetValue(static_cast<int>(i), axis.values[i]);
      double lo = EMPTY, hi = EMPTY;
      target.UpdateRange(lo, hi);
      target.SetLabel(axis.Title());
      const double half = axis.values.size() > 1 ? (hi - lo) / static_cast<double>(axis.values.size() - 1) / 2.0 : 0.5;
      from = lo - half;
      to = hi + half;
      title = axis.Title();
    };
    if (xDim < axes.size()) apply(axes[xDim], 1, xFrom, xTo, xTitle);
    if (yDim < axes.size()) apply(axes[yDim], 2, yFrom, yTo, yTitle);
  }
  SetNamedTitles(xTitle, yTitle);
  SetDefaultRange(xFrom, xTo, yFrom, yTo);
  SetUpToDate(true);
  calculating_ = false;
  return true;
}

bool CViewColor::ReadShownFrame() {
  const ViewRequest* request = Request();
  NXdaten* node = request ? AsNode(request->SourceNode()) : nullptr;
  DoubleMap& map = Map();
  if (!singleFrames_ || !node || map.ValueArray() == nullptr) return false;
  const int frame = Slice();
  std::vector<double> pixels;
  std::vector<int> unreadable;
  const bool read = ReadFrames(&Document().Tree(), node, frame, 1, pixels, &unreadable, FramesFromFile::Shown);
  const std::size_t cells = std::min(pixels.size(), static_cast<std::size_t>(map.CellCount()));
  std::copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(cells), map.ValueArray());
  frameInMap_ = frame;
  if (!read && std::find(unreadableFrames_.begin(), unreadableFrames_.end(), frame) == unreadableFrames_.end())
    unreadableFrames_.push_back(frame);
  return read;
}

bool CViewColor::StartWholeMap(int command) {
  if (!singleFrames_ || frameJob_ != nullptr) return false;
  const ViewRequest* request = Request();
  NXattribute* source = request ? request->SourceNode() : nullptr;
  const FrameLayout layout = LayoutOf(source);
  if (!layout.valid) return false;
  const std::string name = source->GetPath();
  // Value, reference and busy byte per cell; the map must fit beside what
  // the program holds already.
  const std::uint64_t cells = static_cast<std::uint64_t>(layout.frames) * static_cast<std::uint64_t>(layout.FramePixels());
  const std::uint64_t needed = cells * (2 * sizeof(double) + 1);
  const std::uint64_t available = AvailableMemory();
  if (available > 0 && needed > available) {
    ShowMessage(QString::fromStdString("The map of all " + std::to_string(layout.frames) + " frames of " + name +
                                       " needs " + std::to_string(needed >> 20) + " MB, more than the " +
                                       std::to_string(available >> 20) +
                                       " MB of free memory; the view goes on showing single frames."));
    return false;
  }
  // A job of the thread queue reads the frames in blocks into a map of its
  // own; the view goes on showing single frames and says what it waits for.
  auto job = std::make_shared<WholeMapJob>(&Document().Tree(), source, &Document().RunningJobs());
  const std::string waiting = "Reading all " + std::to_string(layout.frames) + " frames for the whole map ...";
  subtitleBeforeJob_ = Subtitle();
  frameJob_ = new FrameJobWatch(
      job, QString::fromStdString(waiting), this,
      [this, waiting](int percent) {
        SetSubtitle(waiting + " " + std::to_string(percent) + " %");
        InvalidatePicture();
        update();
      },
      [this, command](FrameBlockJob& ended) { WholeMapEnded(ended, command); });
  SetSubtitle(waiting);
  InvalidatePicture();
  update();
  if (!frameJob_->Start()) {
    delete frameJob_;
    frameJob_ = nullptr;
    SetSubtitle(subtitleBeforeJob_);
    ShowMessage(QString::fromStdString("The map of all frames of " + name + " cannot be made (the job cannot start)."));
    return false;
  }
  return true;
}

void CViewColor::WholeMapEnded(FrameBlockJob& ended, int command) {
  auto& job = static_cast<WholeMapJob&>(ended);
  FrameJobWatch* watch = frameJob_;
  frameJob_ = nullptr;
  watch->deleteLater();
  SetSubtitle(subtitleBeforeJob_);
  InvalidatePicture();
  update();
  for (int bad : job.UnreadableFrames())
    if (std::find(unreadableFrames_.begin(), unreadableFrames_.end(), bad) == unreadableFrames_.end())
      unreadableFrames_.push_back(bad);
  if (job.Cancelled()) return;  // the user's Cancel: single frames as before
  const ViewRequest* request = Request();
  const std::string name = request && request->SourceNode() ? request->SourceNode()->GetPath() : std::string();
  std::unique_ptr<DoubleMap> map = job.TakeMap();
  if (!map) {
    const std::string error = job.Error();
    ShowMessage(QString::fromStdString("The map of all frames of " + name + " cannot be made (" +
                                       (error.empty() ? std::string("the copy failed") : error) +
                                       "); the view goes on showing single frames."));
    return;
  }
  // The view showed another picture meanwhile (the image turned): the map
  // of the frames no longer fits it.
  if (!singleFrames_) return;
  const FrameLayout layout = job.Layout();
  // The image axes keep the values and names the dataset gave them.
  for (int a = 1; a <= 2; ++a) {
    const DoubleMapAxis* from = Map().Axis(a);
    DoubleMapAxis* to = map->Axis(a);
    if (from == nullptr || to == nullptr || from->Count() != to->Count()) continue;
    for (int i = 0; i < from->Count(); ++i) to->SetValue(i, from->Value(i));
    to->SetLabel(from->Label());
    map->AxisRange(a, true);
  }
  ReplaceMap(std::move(map));
  singleFrames_ = false;
  frameInMap_ = -1;
  SetReferencesAreMonitor(false);
  SetSliceMaximum(layout.frames - 1, 0);
  SetUpToDate(true);
  RebuildImage();
  if (command != 0) OnCommand(command);
}

void CViewColor::AdoptMap() {
  DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  MapRange x = map.AxisRange(axes.x, true);
  MapRange y = map.AxisRange(axes.y, true);
  if (x.min == EMPTY) x = {0.0, 1.0};
  if (y.min == EMPTY) y = {0.0, 1.0};
  const int sliceCount = axes.slice > 0 ? map.AxisSize(axes.slice) : 0;
  const int secondCount = map.AxisSize(4);
  SetSliceMaximum(sliceCount - 1, secondCount - 1);
  SetDefaultRange(x.min, x.max, y.min, y.max);
  SetUpToDate(true);
}

// ---- Image and legend ----

ImageRange CViewColor::ImageExtent() const {
  ImageRange range;
  const DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  auto axisRange = [&map](int a, double& lo, double& hi) {
    const DoubleMapAxis* axis = map.Axis(a);
    if (!axis) return;
    const int n = axis->Count();
    for (int i = 0; i < n; ++i) {
      const double v = axis->Value(i);
      if (v == EMPTY) continue;
      lo = lo == EMPTY ? v : std::min(lo, v);
      hi = hi == EMPTY ? v : std::max(hi, v);
    }
  };
  axisRange(axes.x, range.x0, range.x1);
  axisRange(axes.y, range.y0, range.y1);
  return range;
}

void CViewColor::FillImage(QImage& image) const {
  const DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  const int nx = map.AxisSize(axes.x);
  const int ny = map.AxisSize(axes.y);
  const double monitor = IntensityFactor();
  const ColorMapper mapper(color_, PixelFormat::Rgb32);
  const std::int64_t strideX = map.Stride(axes.x - 1);
  const std::int64_t strideY = map.Stride(axes.y - 1);
  std::int64_t offset = 0;
  if (axes.slice > 0 && axes.slice <= map.Dims() && map.AxisSize(axes.slice) > 1) {
    offset += static_cast<std::int64_t>(std::clamp(Slice(), 0, map.AxisSize(axes.slice) - 1)) *
              map.Stride(axes.slice - 1);
  }
  if (map.Dims() >= 4 && map.AxisSize(4) > 1) {
    offset += static_cast<std::int64_t>(std::clamp(Second(), 0, map.AxisSize(4) - 1)) * map.Stride(3);
  }
  std::vector<double> rowValues;
  std::vector<double> rowReferences;
  for (int j = 0; j < ny; ++j) {
    // Rows bottom-up: the image's first row is the top of the plot.
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(ny - 1 - j));
    const std::int64_t rowStart = offset + j * strideY;
    if (rowStart + (nx - 1) * strideX >= map.CellCount()) {
      std::fill(line, line + nx, ToPixel(color_.limits.emptyColor, PixelFormat::Rgb32));
      continue;
    }
    // Only the shown row is read: a tiled map stays tiled.
    rowValues.resize(static_cast<std::size_t>(nx));
    rowReferences.resize(static_cast<std::size_t>(nx));
    ReadCellLine(map, rowStart, nx, strideX, rowValues.data(), rowReferences.data());
    mapper.Map(rowValues.data(), rowReferences.data(), static_cast<std::size_t>(nx), line, monitor);
  }
}

void CViewColor::RebuildImage() {
  const DoubleMap& map = Map();
  const ImageAxes axes = ShownAxes();
  if (!map.HasCells() || map.Dims() < std::max(axes.x, axes.y)) {
    image_ = QImage();
    return;
  }
  const int nx = map.AxisSize(axes.x);
  const int ny = map.AxisSize(axes.y);
  if (nx < 1 || ny < 1) {
    image_ = QImage();
    return;
  }
  SettleFirstRange();
  if (image_.width() != nx || image_.height() != ny || image_.format() != QImage::Format_RGB32) {
    image_ = QImage(nx, ny, QImage::Format_RGB32);
  }
  if (image_.isNull()) return;
  FillImage(image_);
  imageExtent_ = ImageExtent();
  InvalidatePicture();
}

namespace {

// A legend bar of ParaColor (blue, green, red, 0; bottom-up) as an image.
QImage BarImage(const std::vector<std::uint8_t>& pixels, int width, int height) {
  if (pixels.size() != static_cast<std::size_t>(width) * height * 4) return {};
  QImage image(width, height, QImage::Format_RGB32);
  for (int r = 0; r < height; ++r) {
    const std::uint8_t* source = pixels.data() + static_cast<std::size_t>(height - 1 - r) * width * 4;
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(r));
    for (int c = 0; c < width; ++c) {
      const std::uint8_t* p = source + c * 4;
      line[c] = 0xFF000000u | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
    }
  }
  return image;
}

}  // namespace

void CViewColor::SettleFirstRange() {
  if (!firstRangePending_) return;
  const DoubleMap& map = Map();
  if (!map.HasCells()) return;
  ColorLimits& limits = color_.limits;
  const bool keepLower = color_.rangeChosen || limits.storeLowerValue != 0;
  const bool keepUpper = color_.rangeChosen || limits.storeUpperValue != 0;
  if (keepLower && keepUpper) {
    firstRangePending_ = false;
    return;
  }
  ColorRangeValues range;
  const bool found = singleFrames_ && RangeOverEveryFrame() ? RangeOfEveryFrame(range)
                                                             : AutomaticColorRange(map, IntensityFactor(), range);
  if (!found) return;  // nothing to show yet: the next picture decides
  firstRangePending_ = false;
  const double width = range.upper - range.lower;
  if (!keepLower) limits.lowerValue = range.lower;
  if (!keepUpper) limits.upperValue = range.upper;
  // One end stored: the other one keeps the width of the data's range.
  if (!(limits.upperValue > limits.lowerValue)) {
    if (keepLower) {
      limits.upperValue = limits.lowerValue + width;
    } else {
      limits.lowerValue = limits.upperValue - width;
    }
  }
  RebuildLegend();
}

bool CViewColor::RangeOverEveryFrame() {
  const ViewRequest* request = Request();
  NXattribute* node = request ? request->SourceNode() : nullptr;
  return node != nullptr && !ReadsFramesFromFile(&Document().Tree(), node);
}

bool CViewColor::RangeOfEveryFrame(ColorRangeValues& range) {
  const ViewRequest* request = Request();
  NXattribute* node = request ? request->SourceNode() : nullptr;
  const FrameLayout layout = LayoutOf(node);
  if (!layout.valid) return false;
  // Block by block, as the whole-map job reads them; the frames are not
  // kept. The references of the plain copy are 1.
  ColorRangeSampler sampler(static_cast<std::size_t>(layout.frames) * static_cast<std::size_t>(layout.FramePixels()),
                            IntensityFactor());
  const int block = FrameBlockJob::BlockFrames(layout.FramePixels());
  std::vector<double> pixels;
  for (int first = 0; first < layout.frames; first += block) {
    const int count = std::min(block, layout.frames - first);
    ReadFrames(&Document().Tree(), node, first, count, pixels, nullptr, FramesFromFile::Shown);
    pixels.resize(static_cast<std::size_t>(count * layout.FramePixels()), EMPTY);
    sampler.AddRun(static_cast<std::size_t>(first) * static_cast<std::size_t>(layout.FramePixels()), pixels.data(),
                   nullptr, pixels.size());
  }
  return sampler.Range(range);
}

void CViewColor::RebuildLegend() {
  legendV_ = BarImage(color_.MakeScaleBitmap(1, 3000, true), 1, 3000);
  legendH_ = BarImage(color_.MakeScaleBitmap(3000, 1, false), 3000, 1);
  InvalidatePicture();
}

}  // namespace kestrel
