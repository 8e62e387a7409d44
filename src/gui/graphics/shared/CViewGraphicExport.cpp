// The file exports of the plot views: the HDF5 file of the map, CSV files,
// bitmap files and the clipboard copies of CViewGraphic, the Fullprof files
// of CView2D and the POV-Ray scene data of CViewColor.
#include <QApplication>
#include <QDir>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QSvgGenerator>
#include <string>

#include "app/AppServices.h"
#include "support/FormatText.h"
#include "app/UserPrompts.h"
#include "document/CKestrelDoc.h"
#include "document/settings/AppOptions.h"
#include "dialogs/CsvDialog.h"
#include "dialogs/FullprofExportDlg.h"
#include "dialogs/PovExportDlg.h"
#include "export/CsvExport.h"
#include "export/Dib.h"
#include "export/ExportFile.h"
#include "export/FullprofExport.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "export/PovExport.h"
#include "graphics/curves/CView2D.h"
#include "graphics/curves/CView2DPowder.h"
#include "graphics/color/CViewColor.h"
#include "graphics/curves/CViewPowder.h"
#include "transform/CViewATrafo.h"
#include "transform/older/OlderTrafoTypes.h"
#include "graphics/shared/CViewGraphic.h"

namespace kestrel {

namespace {

constexpr const char* kFullprofFileError =
    "Datei konnte nicht erzeugt werden.\nEvtl. keine Schreibberechtigung in dem angebenen Verzeichnis.";
constexpr const char* kPovFileError = "Can't open file";
constexpr const char* kWriteError = "Fehler beim Schreiben";
constexpr const char* kMetafileError = "Fehler beim Metafile-Erstellen";
constexpr int kSliceHint = 0x0C;

// A save dialog as the exports use it; "" when cancelled.
// The dialog starts in `folder` (the document's).
QString AskSaveName(QWidget* parent, const QString& folder, const QString& caption, const QString& filter,
                    const QString& suffix, const QString& objectName, QString* chosenFilter = nullptr) {
  QFileDialog dialog(parent, caption, folder, filter);
  dialog.setObjectName(objectName);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  if (chosenFilter) *chosenFilter = dialog.selectedNameFilter();
  return dialog.selectedFiles().front();
}

// The format of the bitmap export: the name's own ending (".png" or ".bmp",
// in any case) decides; a name without one takes the format of the chosen
// filter (BMP under "All Files").
bool PictureIsPng(const QString& name, const QString& filter) {
  if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) return true;
  if (name.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive)) return false;
  return filter.startsWith(QStringLiteral("PNG"));
}

// The factor a view shows its cell values with (value x factor), which its
// file exports multiply by so that a file holds the numbers the view shows:
// colour maps their intensity factor, curves their curve Monitor, other
// views the Monitor of their beam parameters.
double ShownFactor(const CViewGraphic& view, double beamMonitor) {
  if (const auto* colour = dynamic_cast<const CViewColor*>(&view)) return colour->IntensityFactor();
  if (const auto* curve = dynamic_cast<const CView2D*>(&view)) return curve->CurveMonitor();
  return beamMonitor;
}

// The names and units of the map's axes in its HDF5 file, as the command
// line's map files name them: the axis variables of the graphic parameters;
// a transformation view names its axes after its type, the rotation axis by
// the run variable (as in its Plover file), and gives the angles in degrees;
// a powder diagram runs over 2Theta in degrees.
void MapAxes(const CViewGraphic& view, std::vector<std::string>& names, std::vector<std::string>& units) {
  names.clear();
  for (int a = 1; a <= view.Map().Dims(); ++a)
    names.push_back(a <= 2 ? view.Parameters().axes[static_cast<std::size_t>(a - 1)].variable : std::string());
  units.assign(names.size(), std::string());
  if (dynamic_cast<const CViewPowder*>(&view) || dynamic_cast<const CView2DPowder*>(&view)) {
    if (!names.empty()) {
      if (names[0].empty()) names[0] = "2Theta";
      units[0] = "degrees";
    }
    return;
  }
  const auto* trafo = dynamic_cast<const CViewATrafo*>(&view);
  if (!trafo) return;
  for (const OlderTrafoType& t : OlderTrafoTypes()) {
    if (t.mode != trafo->TransformationMode()) continue;
    for (std::size_t a = 0; a < 3 && a < names.size(); ++a) {
      const std::string& title = a == 0 ? t.xTitle : a == 1 ? t.yTitle : t.zTitle;
      if (title.empty()) continue;
      if (title == kRotationAxisTitle)
        names[a] = trafo->Record().runVariable;
      else if (names[a].empty() || a == 1)
        names[a] = title;
      units[a] = AxisUnitOfTitle(title);
    }
    break;
  }
}

}  // namespace

void CViewGraphic::ExportHdf5() {
  QFileDialog dialog(this, QStringLiteral("HDF5"), DocumentFolder(Document()), QStringLiteral("HDF 5 (*.hdf)"));
  dialog.setObjectName(QStringLiteral("Hdf5ExportDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("hdf"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string fileName = dialog.selectedFiles().front().toStdString();
  std::string error;
  // The writer refuses to replace a measurement file and leaves no partial
  // file behind; the user hears why.
  const MapRunInfo run = RunInfoOf(Document().Tree());
  MapOrigin origin;
  origin.title = Title();
  origin.command = std::string("Kestrel ") + ViewClassName() + " \"" + Title() + "\": File > Export > HDF5";
  origin.inputFile = Document().Tree().FileName();
  MapAxes(*this, origin.axisNames, origin.axisUnits);
  if (!WriteMapHdf5(Map(), ShownFactor(*this, BeamMonitor()), fileName, &error, &run, &origin))
    ShowMessage(QString::fromStdString(error.empty() ? "The file " + fileName + " could not be written." : error));
}

void CViewGraphic::ExportCsv(bool table) {
  CcsvDialog options(this);
  if (options.exec() != QDialog::Accepted) return;
  CsvOptions csv;
  if (!options.Delimiter().isEmpty()) csv.delimiter = options.Delimiter().toStdString();
  csv.emptyAsZero = options.EmptyAsZero();
  csv.monitor = ShownFactor(*this, BeamMonitor());
  const QString chosen = AskSaveName(this, DocumentFolder(Document()), QStringLiteral("Save As"), QString(), QString(),
                                     QStringLiteral("CsvExportDialog"));
  if (chosen.isEmpty()) return;
  const std::string base = CsvBaseName(chosen.toStdString());
  const int slices = CsvSliceCount(Map());
  // The slices are one export: when one cannot be written, those written
  // before are removed again.
  ExportFileSet files;
  for (int s = 0; s < slices; ++s) {
    const std::string text = table ? CsvArrayText(Map(), s, csv) : CsvTupleText(Map(), s, csv);
    std::string error;
    if (!files.Write(CsvSliceName(base, s), WithCrLf(text), &error)) {
      ShowMessageBox(
          FormatText("Couldn't open file %s", QFileInfo(chosen).fileName().toStdString().c_str()) + "\n" + error, {},
          QMessageBox::Warning);
      return;
    }
  }
  files.Keep();
}

QImage CViewGraphic::Picture() {
  const int w = std::max(1, width() - 5), h = std::max(1, height() - 5);
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  KeepWindowLayout keep(*this);
  QPainter painter(&image);
  DrawGraphic(painter, 0, QRect(0, 0, w, h));
  painter.end();
  return image;
}

void CViewGraphic::ExportBitmap() {
  // No default ending: a name without one takes the ending of the chosen
  // filter, not always ".bmp".
  QString filter;
  const QString chosen = AskSaveName(this, DocumentFolder(Document()), QStringLiteral("Bitmap"),
                                     QStringLiteral("Bitmap (*.bmp);;PNG (*.png);;All Files (*)"), QString(),
                                     QStringLiteral("BitmapExportDialog"), &filter);
  if (chosen.isEmpty()) return;
  const bool png = PictureIsPng(chosen, filter);
  QString base = chosen;
  if (base.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ||
      base.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive))
    base.chop(4);
  const QString ending = png ? QStringLiteral(".png") : QStringLiteral(".bmp");
  // The pictures of the slices are one export: when one cannot be written,
  // those written before are removed again.
  ExportFileSet files;
  auto write = [&](const QString& name) {
    const QImage picture = Picture().convertToFormat(QImage::Format_RGB32);
    std::string bytes;
    if (png) {
      bytes = PngBytes(picture.width(), picture.height(), reinterpret_cast<const std::uint32_t*>(picture.constBits()));
    } else {
      std::vector<std::uint32_t> pixels(static_cast<std::size_t>(picture.width()) * picture.height());
      for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y));
        std::copy(row, row + picture.width(), pixels.begin() + static_cast<long>(y) * picture.width());
      }
      Dib dib;
      if (dib.FromTopDownRgb32(picture.width(), picture.height(), pixels.data())) bytes = dib.BmpBytes();
    }
    std::string error;
    if (bytes.empty() || !files.Write(name.toStdString(), bytes, &error)) {
      files.Abandon();
      ShowMessageBox(kWriteError + (error.empty() ? std::string() : "\n" + error), {}, QMessageBox::Warning);
      return false;
    }
    return true;
  };
  if (Map().Dims() < 3) {
    if (write(base + ending)) files.Keep();
    return;
  }
  // One picture per slice; the slice shown before comes back in any case.
  const int before = Slice();
  struct Restore {
    CViewGraphic& view;
    int slice;
    ~Restore() { view.SetSlice(slice, view.Second(), kSliceHint); }
  } restore{*this, before};
  const int slices = Map().AxisSize(3);
  int written = 0;
  for (int s = 0; s < slices; ++s) {
    SetSlice(s, Second(), kSliceHint);
    if (!write(base + QString::asprintf("_%04d", s) + ending)) return;
    ++written;
  }
  files.Keep();
  // Many files from one name: say where they went.
  if (written > 0) {
    const QFileInfo first(base + QString::asprintf("_%04d", 0) + ending);
    const QString last = QFileInfo(base + QString::asprintf("_%04d", written - 1) + ending).fileName();
    ShowMessageBox(QStringLiteral("%1 of %2 slices written as pictures, %3 … %4, in %5")
                       .arg(written)
                       .arg(slices)
                       .arg(first.fileName(), last, QDir::toNativeSeparators(first.absolutePath()))
                       .toStdString(),
                   {}, written == slices ? QMessageBox::Information : QMessageBox::Warning);
  }
}

void CViewGraphic::CopyBitmap() {
  const QImage picture = grab(QRect(0, 0, std::max(1, width() - 5), std::max(1, height() - 5))).toImage();
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setImage(picture);
}

void CViewGraphic::CopyGraphic() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QByteArray svg;
  QBuffer buffer(&svg);
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  generator.setSize(QSize(750, 750));
  generator.setViewBox(QRect(0, 0, 750, 750));
  generator.setTitle(QStringLiteral("Plover"));
  QPainter painter;
  const bool made = painter.begin(&generator);
  if (made) {
    KeepWindowLayout keep(*this);
    DrawGraphic(painter, 0, QRect(0, 0, 750, 750));
    painter.end();
  }
  QApplication::restoreOverrideCursor();
  if (!made) {
    ShowMessageBox(kMetafileError, {}, QMessageBox::Warning);
    return;
  }
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/svg+xml"), svg);
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setMimeData(data);
}

void CView2D::ExportFullprof() {
  const QString dataFile = QString::fromStdString(Document().PathName());
  FullprofExport dialog(ApplicationOptions(), QFileInfo(dataFile).completeBaseName(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  dialog.StoreOptions();
  FullprofOptions options;
  options.weight = dialog.Weight();
  options.emptyAsZero = dialog.EmptyAsZero();
  options.multiX = dialog.MultiX();
  options.delimiter = dialog.Delimiter();
  // Every curve with the factor its own view shows it with.
  const double monitor = FullprofMonitor(ShownFactor(*this, BeamMonitor()));

  std::vector<CView2D*> views{this};
  for (CViewPlus* view : dialog.MoreViews())
    if (auto* curve = dynamic_cast<CView2D*>(view); curve && curve != this) views.push_back(curve);
  auto nameOf = [&](CView2D& view) {
    const QFileInfo data(QString::fromStdString(view.Document().PathName()));
    const std::string folder = dialog.FileDirectory() ? data.absolutePath().toStdString() : dialog.Directory();
    return FullprofFileName(folder, dialog.Prefix(), data.completeBaseName().toStdString(), dialog.Suffix(),
                            dialog.Extension());
  };
  // The files of the chosen curves are one export: when one cannot be
  // written, those written before are removed again.
  ExportFileSet files;
  auto write = [&](const std::string& name, const std::string& text) {
    std::string error;
    if (files.Write(name, WithCrLf(text), &error)) return true;
    ShowMessageBox(std::string(kFullprofFileError) + (error.empty() ? std::string() : "\n" + error), {},
                   QMessageBox::Critical);
    return false;
  };
  if (dialog.AllInOne()) {
    std::vector<FullprofCurve> curves;
    for (CView2D* view : views) {
      curves.push_back({&view->Map(),
                        QFileInfo(QString::fromStdString(view->Document().PathName())).fileName().toStdString(),
                        FullprofMonitor(ShownFactor(*view, view->CurveMonitor()))});
    }
    if (write(nameOf(*this), FullprofAllInOne(curves, monitor, options))) files.Keep();
    return;
  }
  for (CView2D* view : views) {
    const double factor = FullprofMonitor(ShownFactor(*view, view->CurveMonitor()));
    if (!write(nameOf(*view), FullprofColumns(view->Map(), factor, options))) return;
  }
  files.Keep();
}

void CViewColor::ExportPovRay() {
  POVexport dialog(PovTypes(Map()), true, this);
  dialog.SetExport([this](const POVexport& chosen) { WritePovFiles(chosen); });
  dialog.exec();
}

void CViewColor::WritePovFiles(const POVexport& dialog) {
  PovOptions options;
  options.monitor = ShownFactor(*this, BeamMonitor());
  options.factor = dialog.Factor();
  options.lowLimit = dialog.LowLimit();
  options.low = dialog.Low();
  options.highLimit = dialog.HighLimit();
  options.high = dialog.High();
  options.slice = Slice();
  const ParaColor* colors = ColorScale();
  if (dialog.UseColor()) options.color = [colors](double v) { return colors->GetColor(v); };
  options.lower = colors->LowerValue();
  options.upper = colors->UpperValue();
  const std::string type = dialog.Type();
  const std::string file = dialog.FileName();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct Cursor {
    ~Cursor() { QApplication::restoreOverrideCursor(); }
  } cursor;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::string error;
    if (WriteExportFile(name, bytes, &error)) return true;
    ShowMessageBox(std::string(kPovFileError) + "\n" + error);
    return false;
  };
  if (type == "2D Plane") {
    // A height field needs rows and columns: a map of one or of four axes
    // gives no triangle, which is said rather than written as an empty file.
    if (Map().Dims() < 2 || Map().Dims() > 3) {
      ShowMessageBox(FormatText("A POV-Ray height field needs a map with two or three axes; this view's map has %d.",
                                Map().Dims()));
      return;
    }
    std::string error;
    ExportFileStream stream;
    if (!stream.Open(file, &error)) {
      ShowMessageBox(std::string(kPovFileError) + "\n" + error);
      return;
    }
    PovPlaneWrite(Map(), Slice(), options, "\r\n", [&](std::string_view piece) { stream.Write(piece); });
    if (!stream.Commit(&error)) ShowMessageBox(std::string(kPovFileError) + "\n" + error);
  } else if (type == "2D Multi") {
    // One file per slice, as one export: a slice that cannot be written
    // takes those written before with it.
    ExportFileSet files;
    for (int k = 0; k < Map().AxisSize(3); ++k) {
      std::string error;
      if (!files.Write(PovMultiName(file, k), WithCrLf(PovPlaneText(Map(), k, options)), &error)) {
        ShowMessageBox(std::string(kPovFileError) + "\n" + error);
        return;
      }
    }
    files.Keep();
  } else if (type == "3D Object") {
    write(file, WithCrLf(PovObjectText(Map(), options)));
  } else if (type == "3D Density") {
    std::string bytes, error;
    if (!PovDensityBytes(Map(), options, bytes, error)) {
      ShowMessageBox(error);
      return;
    }
    write(PovDensityName(file), bytes);
  }
}

}  // namespace kestrel
