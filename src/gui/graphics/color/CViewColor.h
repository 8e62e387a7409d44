#pragma once
// CViewColor: a two-dimensional slice of the view's map as a colour image,
// with axes, titles and a colour legend. Opened from the tree view on a
// dataset of rank 2 or 3, whose elements it copies into its map: the image's
// X axis runs along the dataset's last dimension, a rank-3 dataset gives one
// slice per first index.
//
// The image is built from the map's arrays row by row through the colour
// scale's table (no copy of the map); it is rebuilt on hint 4, the legend on
// hint 0x20. Mouse mode 5 searches the maximum near the mouse.
//
// Shown intensities are value / reference x IntensityFactor(): the beam
// Monitor where the map's references are monitor counts (copies with a
// monitor, projections), 1 where they are not (the plain copy of a dataset,
// whose references are 1): raw data show counts.
//
// A measurement dataset of rank 3 that is not in memory, small or large
// (frames read from the file one at a time, ShowsFramesFromFile), is shown
// frame by frame: the map holds the shown frame only (a map of nx x ny
// cells), read again when another slice is shown. Commands that need every
// frame (exports, maximum search, line cuts, ...) first fill the whole map
// in a job of the thread queue (StartWholeMap, with progress and Cancel;
// the window stays usable and goes on showing single frames meanwhile) and
// then run as on any other view. "Sum" of the dataset sums frame by frame
// in a job of its own.
//
// The colour range: a range the user chose (typed on the colour page,
// handed over from another window, or stored in the scale file) is kept;
// otherwise the first picture with data takes it from the data, 0 (or the
// smallest value) to a high quantile of the shown values of all cells
// (AutomaticColorRange: the brightest hundred cells, 0.01 % to 0.5 % of
// them, take the upper colour). Shown frame by frame, a run below
// FrameReadThreshold() takes it from every frame (read once, not kept), as
// its whole map would; a large run from the shown frame.

#include <QImage>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/curves/CView2D.h"
#include "numeric/MaximumSearch.h"
#include "graphics/ParaColor.h"
#include "regions/Region.h"

namespace kestrel {

class ExperimentParameterLayer;
struct ColorRangeValues;
class FrameBlockJob;
class FrameJobWatch;
class NXdaten;
class POVexport;

namespace colorcmd {
inline constexpr int kColorMenu = 32786;
inline constexpr int kMaximumSearch = 32886;
}  // namespace colorcmd

// The axes of the map that the image shows: image X along axis `x`, image Y
// along axis `y`, slices along axis `slice` (1-based; 0: none).
struct ImageAxes {
  int x = 1;
  int y = 2;
  int slice = 3;
};

// Ranges of the shown axes (EMPTY when the map lacks them).
struct ImageRange {
  double x0 = EMPTY;
  double x1 = EMPTY;
  double y0 = EMPTY;
  double y1 = EMPTY;
};

// A rectangle of cells on the image axes, both ends included.
struct CellWindow {
  int i0 = 0;
  int i1 = 0;
  int j0 = 0;
  int j1 = 0;
};

class CViewColor : public CView2D {
  Q_OBJECT
 public:
  CViewColor(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewColor() override;

  const char* ViewClassName() const override { return "CViewColor"; }
  void OnInitialUpdate() override;
  // 4 rebuilds the image and 0x20 the legend (while up to date); then the
  // base (2 recalculates).
  void OnUpdate(int hint, NXattribute* node) override;
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;
  // "POV Raytracer": the POV export dialog, then the files of the chosen
  // type (CViewGraphicExport.cpp).
  void ExportPovRay();
  // The files of the type chosen in the dialog (run when OK is pressed).
  void WritePovFiles(const POVexport& dialog);

  // Copies the request's dataset (rank 2 or 3) into the map, or only the
  // shown frame of a large dataset (see above); false without request or for
  // another rank.
  bool Recalculate() override;
  // True while the map holds the shown frame only.
  bool ShowsSingleFrames() const { return singleFrames_; }
  // Starts the job that fills the map with every frame of the dataset; the
  // command `command` (0: none) runs once the map is there. False with a
  // message when the map would not fit into memory or the job cannot start;
  // also false while the map has every frame already or is being built.
  bool StartWholeMap(int command);
  // True while the whole map is being built or the frames summed.
  bool RunsFrameJob() const { return frameJob_ != nullptr; }
  // The frames of the dataset that could not be read so far.
  const std::vector<int>& UnreadableFrames() const { return unreadableFrames_; }
  void DrawGraphic(QPainter& painter, int flags, const QRect& rect) override;
  QString StatusText(QPoint screen, MapPoint real) const override;
  // The cell at a real point on the image axes in the plane of the slice and
  // second index, or -1.
  std::int64_t IndexAt(MapPoint real, int slice, int second) const override;
  // The value ranges of the shown axes.
  virtual ImageRange ImageExtent() const;
  virtual ImageAxes ShownAxes() const { return ImageAxes{}; }

  ParaColor* ColorScale() { return &color_; }
  const QImage& Image() const { return image_; }
  const QImage& LegendVertical() const { return legendV_; }
  const QImage& LegendHorizontal() const { return legendH_; }
  ImageRange ImageBuiltExtent() const { return imageExtent_; }
  // Rebuilds the colour image and the legend now.
  void RebuildImage();
  void RebuildLegend();

  // The Monitor of the view's beam parameters (EMPTY: none).
  double Monitor() const;
  // Sets the Monitor of the view's beam parameters.
  void SetMonitor(double monitor);
  // Whether the references of the map are monitor counts (set by whatever
  // fills the map; true until then).
  bool ReferencesAreMonitor() const { return referencesAreMonitor_; }
  void SetReferencesAreMonitor(bool on) { referencesAreMonitor_ = on; }
  // The factor of the shown intensities: the Monitor when the references
  // are monitor counts and the Monitor is known, else 1.
  double IntensityFactor() const;

  // True once the colour range was settled at the first picture with data
  // (taken from the data, or kept because it was chosen or stored).
  bool FirstRangeSettled() const { return !firstRangePending_; }
  // The next picture with data takes the colour range from the data again,
  // unless the user chose one (a map filled after the view opened: a fit's
  // model).
  void RetakeColorRange() {
    if (!color_.rangeChosen) firstRangePending_ = true;
  }
  // The rectangles of the legend's labels and its title as last drawn.
  const std::vector<QRectF>& LegendLabelRects() const { return legendLabels_; }

  // The zoom window as cell ranges of the image axes; false when it lies
  // outside the map.
  bool ZoomCells(CellWindow& cells) const;
  // "Copy Data Tuple" and "Copy Data Array" texts of the zoom window.
  std::string ColorTupleText() const;
  std::string ColorArrayText() const;

  // Maximum search at a real point (mouse mode 5); true when found.
  bool SearchMaximum(MapPoint real);
  const MaximumSearch& Maximum() const { return maximum_; }
  bool MaximumFound() const { return maximumFound_; }
  // The screen point the circles of the maximum found are drawn around.
  QPoint MaximumMarker() const { return marker_; }

  // Takes the axis ranges from the map's axes 1 and 2 (or the shown axes)
  // and the slice maxima from the others; the map counts as up to date.
  void AdoptMap();

  // The transformation mode of the map (7 to 15 for the transformation
  // views); -1 for maps that are no transformation. Chooses the axis names
  // of the regions "Add Peaks..." finds.
  virtual int TransformationMode() const { return -1; }
  // The region list or its "Draw It" box changed: the markers are drawn
  // again.
  void RegionsChanged();
  // The sphere a Shift + double click at the screen point adds to the region
  // list: centre under the mouse (or the maximum found in mouse mode 5),
  // third coordinate from the shown slice, half widths 0.1, intensity "I"
  // = value x IntensityFactor().
  Region SphereAt(QPoint screen) const;

 protected:
  // The intensity factor (used by the shared read-outs and exports).
  double BeamMonitor() const override;
  bool DrawsLegend() const override { return !legendV_.isNull(); }
  // Area sum (command 32815).
  virtual void AreaSum();
  // Sums of data and reference per plane over a cell window of a map.
  void SumMapPlanes(CViewGraphic& view, const CellWindow& cells);
  // The image pixels of the shown plane.
  void FillImage(QImage& image) const;
  // While "Draw It" of the region dialog is set: a red cross at every
  // region point (X, Y from with Z from; X, Y to with Z to, except for
  // spheres, whose "to" values are widths) whose third coordinate lies
  // within two slices of the shown one.
  virtual void DrawRegionMarkers(QPainter& painter);

  void DrawOverlay(QPainter& painter) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

  // The view's experiment parameters, those of its sheet (from the first
  // update on).
  ExperimentParameterLayer* ViewLayer() { return viewLayer_; }
  // Opens a line view (slot 1) with one cell per plane, drawn as a curve of
  // data / reference x factor.
  void OpenPlaneSums(const std::string& title, const std::string& subtitle, const std::vector<double>& data,
                     const std::vector<double>& reference, const std::vector<double>& position, double factor);

 private:
  void DrawLegend(QPainter& painter);
  void DrawImage(QPainter& painter);
  QRect LegendRect() const;
  void ToggleMaximumSearch();
  QPoint MaximumScreenPoint() const;
  // The shown frame into the map (single-frame display); false when it
  // cannot be read (the map is then EMPTY and the frame noted).
  bool ReadShownFrame();
  // True when a command of the view needs every frame of the dataset.
  bool NeedsWholeMap(int id);
  // The whole-map job has ended: its map becomes the view's, and the
  // command that waited for it runs.
  void WholeMapEnded(FrameBlockJob& job, int command);
  // "Sum" of the dataset: the sums of the window over every frame (a job).
  void SumFrames(NXdaten& node, const CellWindow& cells);
  void FrameSumsEnded(FrameBlockJob& job, const std::string& path);
  // At the first picture with data: the colour range from the data unless
  // the user chose one or the scale stores it.
  void SettleFirstRange();
  // Whether the first range of a view showing single frames is taken from
  // every frame (a run below FrameReadThreshold(): reading it costs little)
  // rather than from the shown frame (a large run).
  bool RangeOverEveryFrame();
  // The automatic range of every frame of the dataset, read block by block
  // and not kept: the range the whole map would give.
  bool RangeOfEveryFrame(ColorRangeValues& range);

  ParaColor color_;
  QImage image_;
  QImage legendV_;
  QImage legendH_;
  ImageRange imageExtent_;
  MaximumSearch maximum_;
  bool maximumFound_ = false;
  QPoint marker_;
  int markerSize_ = 20;
  ExperimentParameterLayer* viewLayer_ = nullptr;  // held by the view's ViewParameters
  bool calculating_ = false;
  bool referencesAreMonitor_ = true;
  bool firstRangePending_ = true;
  bool singleFrames_ = false;  // the map holds the shown frame only
  FrameJobWatch* frameJob_ = nullptr;  // a child of the view while its job runs
  std::string subtitleBeforeJob_;
  int frameInMap_ = -1;        // the frame the map holds (single-frame display)
  std::vector<int> unreadableFrames_;
  bool filled_ = false;        // the dataset was copied once
  bool filledTurned_ = false;  // ... with X along the rows ("Last Index")
  std::vector<QRectF> legendLabels_;
};

}  // namespace kestrel
