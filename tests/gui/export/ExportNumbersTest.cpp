// Every file export of every view family, given through the menus of the
// real main window, read back and compared with the numbers the view itself
// shows: colour maps (value x the Monitor of their monitor references),
// curves and powder diagrams (value x the curve Monitor) and transformation
// maps, in HDF5, tuple CSV, Fullprof, POV-Ray and Plover files (the last two
// of the slice the view shows).
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../app/AppFixture.h"
#include "cli/CliRun.h"
#include "../app/UserPath.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "core/export/MapFileReader.h"
#include "dialogs/CsvDialog.h"
#include "dialogs/DialogControls.h"
#include "dialogs/FullprofExportDlg.h"
#include "dialogs/PovExportDlg.h"
#include "export/MapFileNexus.h"
#include "graphics/curves/CView2D.h"
#include "graphics/color/CViewColor.h"
#include "graphics/curves/CViewPowder.h"
#include "numeric/DoubleMap.h"
#include "transform/CViewATrafo.h"
#include "transform/Para_LDET_TrafoDlg.h"
#include "views/CKestrelView.h"

namespace kestrel::test {
namespace {

// Answers the transformation dialog with Angle Space (3D) of the given sizes
// (OK) and every other dialog with OK.
ModalAnswers::Answer AngleSpace3D(int a, int b, int c) {
  return [a, b, c](QWidget* dialog) {
    if (!qobject_cast<Para_LDET_TrafoDlg*>(dialog)) {
      static_cast<QDialog*>(dialog)->accept();
      return;
    }
    auto* combo = dialog->findChild<QComboBox*>(QString::number(Para_LDET_TrafoDlg::kTypeId));
    combo->setCurrentIndex(combo->findText(QStringLiteral("Angle Space (3D)")));
    const int sizes[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      auto* edit = dialog->findChild<QLineEdit*>(QString::number(Para_LDET_TrafoDlg::kSizeIds[i]));
      if (!edit->isEnabled()) continue;
      edit->clear();
      QTest::keyClicks(edit, QString::number(sizes[i]));
    }
    dialog->findChild<QPushButton*>(QStringLiteral("1"))->click();
  };
}

const std::string kData = "Root/entry_1/Q4/ADET1/data";
const std::string kAngles = "Root/entry_1/Q4/ADET1/polar_angle";

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The number a view shows for a cell: the map's value times the factor the
// view draws it with; EMPTY for an empty cell.
double ColourShown(const CViewColor& view, std::int64_t cell) {
  const double v = view.Map().ValueAt(cell);
  if (v == EMPTY) return EMPTY;
  const double monitor = view.Monitor();
  return view.ReferencesAreMonitor() && monitor != EMPTY ? v * monitor : v;
}

double CurveShown(const CView2D& view, std::int64_t cell) {
  const double v = view.Map().ValueAt(cell);
  if (v == EMPTY) return EMPTY;
  const double monitor = view.Curves().monitor;
  return monitor != EMPTY && monitor > 0.0 ? v * monitor : v;
}

void ExpectClose(double got, double expected, double relative, const std::string& where) {
  EXPECT_NEAR(got, expected, relative * std::max(1.0, std::fabs(expected))) << where;
}

// The axes of a map file's NeXus view, first axis first: name and "units"
// ("" without); empty when the file has no view.
std::vector<std::pair<std::string, std::string>> AxisUnits(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> axes;
  MapAnnotations notes;
  if (!ReadMapAnnotations(file, notes)) return axes;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  for (const std::string& name : notes.axisNames) {
    std::string unit;
    const hid_t set = H5Dopen2(f, ("/entry/data/" + name).c_str(), H5P_DEFAULT);
    if (set >= 0 && H5Aexists(set, "units") > 0) {
      const hid_t attr = H5Aopen(set, "units", H5P_DEFAULT);
      const hid_t type = H5Aget_type(attr);
      std::vector<char> text(H5Tget_size(type) + 1, '\0');
      const hid_t memory = H5Tcopy(H5T_C_S1);
      H5Tset_size(memory, text.size());
      if (H5Aread(attr, memory, text.data()) >= 0) unit = text.data();
      H5Tclose(memory);
      H5Tclose(type);
      H5Aclose(attr);
    }
    if (set >= 0) H5Dclose(set);
    axes.emplace_back(name, unit);
  }
  H5Fclose(f);
  return axes;
}

class ExportNumbersTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(workDir_.isValid());
    sim::SimulationSettings settings;
    settings.kind = sim::SampleKind::Powder;
    settings.frames = 3;
    settings.detectors = 1;
    settings.out = Path("measurement.nxs");
    std::string error;
    ASSERT_TRUE(sim::SimulateMeasurement(settings, error)) << error;
    StartApp(QString::fromStdString(settings.out));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }, 60000));
    tree_ = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    ASSERT_NE(tree_, nullptr);
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
  }

  std::string Path(const std::string& name) const {
    return workDir_.filePath(QString::fromStdString(name)).toStdString();
  }
  CMainFrame& Frame() { return *app_->MainFrame(); }

  void Activate(CViewPlus* view) {
    for (CChildFrame* frame : app_->Frames())
      if (frame->View() == view) Frame().ActivateFrame(frame);
    view->setFocus();
  }

  // The command given in the tree view with `select` selected; the view of
  // the frame it opened (dialogs on the way answered by `answer`).
  template <class View>
  View* OpenFromTree(int id, const std::string& select, ModalAnswers::Answer answer = {}) {
    Activate(tree_);
    if (!select.empty() && !tree_->SelectPath(select)) return nullptr;
    const std::size_t before = app_->Frames().size();
    {
      ModalAnswers::Answer accept = [](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); };
      ModalAnswers answers(answer ? answer : accept);
      if (!ChooseMenuItem(Frame(), id)) return nullptr;
    }
    if (app_->Frames().size() != before + 1) return nullptr;
    auto* view = dynamic_cast<View*>(app_->Frames().back()->View());
    if (view && !WaitUntil([&] { return view->IsUpToDate(); }, 60000)) return nullptr;
    return view;
  }

  // File > Export > HDF5: "Data" holds the shown numbers (0 where empty) and
  // "Empty" marks the empty cells.
  template <class Shown>
  void CheckHdf5(CViewGraphic* view, const std::string& name, Shown shown) {
    Activate(view);
    const std::string file = Path(name + ".hdf");
    {
      ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(file)); });
      ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kExportHdf5));
      // A colour view showing single frames reads every frame first (a job);
      // its file dialog follows.
      ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(file); }, 60000)) << name;
    }
    const MapDataset data = ReadMapDataset(file, "Data");
    const MapDataset empty = ReadMapDataset(file, "Empty");
    ASSERT_EQ(static_cast<std::int64_t>(data.values.size()), view->Map().CellCount()) << name;
    ASSERT_EQ(empty.values.size(), data.values.size()) << name;
    int filled = 0;
    for (std::int64_t i = 0; i < view->Map().CellCount(); ++i) {
      const double expected = shown(i);
      const auto k = static_cast<std::size_t>(i);
      if (expected == EMPTY) {
        ASSERT_EQ(empty.values[k], 1.0) << name << " cell " << i;
        ASSERT_EQ(data.values[k], 0.0) << name << " cell " << i;
      } else {
        ASSERT_EQ(empty.values[k], 0.0) << name << " cell " << i;
        ASSERT_NEAR(data.values[k], expected, 1e-12 * std::max(1.0, std::fabs(expected))) << name << " cell " << i;
        ++filled;
      }
    }
    EXPECT_GT(filled, 0) << name;
  }

  // File > Export > Tuple csv: the fourth column of slice 0 holds the shown
  // numbers with seven significant digits; empty cells are left out.
  template <class Shown>
  void CheckTupleCsv(CViewGraphic* view, const std::string& name, Shown shown) {
    Activate(view);
    const std::string chosen = Path(name + ".csv");
    {
      ModalAnswers answers([&](QWidget* dialog) {
        if (auto* csv = qobject_cast<CcsvDialog*>(dialog)) {
          csv->findChild<QLineEdit*>(ControlName(1510))->setText(QStringLiteral(";"));
          csv->findChild<QCheckBox*>(ControlName(1017))->setChecked(false);
          csv->accept();
        } else {
          ChooseFile(dialog, QString::fromStdString(chosen));
        }
      });
      ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kExportTupleCsv));
      ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Path(name + "_0000.csv")); }, 60000)) << name;
    }
    const std::vector<std::string> lines = LinesOf(Path(name + "_0000.csv"));
    const DoubleMap& map = view->Map();
    const std::int64_t plane = map.Dims() >= 2 ? std::int64_t{map.AxisSize(1)} * map.AxisSize(2) : map.AxisSize(1);
    std::size_t line = 0;
    for (std::int64_t i = 0; i < plane; ++i) {
      const double expected = shown(i);
      if (expected == EMPTY) continue;
      ASSERT_LT(line, lines.size()) << name;
      std::string field;
      std::istringstream row(lines[line++]);
      for (int column = 0; column < 4; ++column) std::getline(row, field, ';');
      ExpectClose(std::stod(field), expected, 1e-6, name + " cell " + std::to_string(i));
    }
    EXPECT_EQ(line, lines.size()) << name;
    EXPECT_GT(line, 0u) << name;
  }

  // File > Export > Fullprof: intensity = shown x 256, weight = sqrt(data) /
  // reference x the factor x 256, both to their printed precision.
  void CheckFullprof(CView2D* view, const std::string& name, double factor) {
    Activate(view);
    const std::string folder = Path(name + "-fullprof");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    {
      ModalAnswers answers([&](QWidget* dialog) {
        auto* fullprof = qobject_cast<FullprofExport*>(dialog);
        ASSERT_NE(fullprof, nullptr);
        fullprof->findChild<QLineEdit*>(ControlName(1455))->setText(QString::fromStdString(folder));
        fullprof->findChild<QCheckBox*>(ControlName(1458))->setChecked(false);
        fullprof->findChild<QAbstractButton*>(ControlName(1457))->click();
      });
      ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kExportFullprof));
    }
    const std::vector<std::string> lines = LinesOf(folder + "/measurement.XY");
    const DoubleMap& map = view->Map();
    std::size_t line = 0;
    for (int i = 0; i < map.AxisSize(1); ++i) {
      const double d = map.Data(i), r = map.Reference(i);
      if (d == EMPTY || r == EMPTY || r == 0.0) continue;
      ASSERT_LT(line, lines.size()) << name;
      double x = 0, intensity = 0, weight = 0;
      std::istringstream(lines[line++]) >> x >> intensity >> weight;
      ExpectClose(intensity / 256.0, CurveShown(*view, i), 1e-8, name + " intensity " + std::to_string(i));
      const double expectedWeight = std::sqrt(std::fabs(d)) / r * factor * 256.0;
      EXPECT_NEAR(weight, expectedWeight, 1e-5 * std::fabs(expectedWeight) + 1e-12) << name << " weight " << i;
    }
    EXPECT_EQ(line, lines.size()) << name;
    EXPECT_GT(line, 0u) << name;
  }

  // File > Export > POV Raytracer, "2D Plane": every vertex <x, height, y>
  // of the shown slice is at the shown number (Factor 1).
  void CheckPov(CViewColor* view, const std::string& name) {
    Activate(view);
    const std::string file = Path(name + ".inc");
    {
      ModalAnswers answers([&](QWidget* dialog) {
        auto* pov = qobject_cast<POVexport*>(dialog);
        ASSERT_NE(pov, nullptr);
        pov->findChild<QLineEdit*>(ControlName(1186))->setText(QString::fromStdString(file));
        pov->accept();
      });
      ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kExportPovRay));
    }
    const DoubleMap& map = view->Map();
    const std::int64_t plane = std::int64_t{map.AxisSize(1)} * map.AxisSize(2);
    const std::int64_t offset = map.Dims() >= 3 ? plane * view->Slice() : 0;
    int vertices = 0;
    for (const std::string& line : LinesOf(file)) {
      double v[9];
      ASSERT_EQ(std::sscanf(line.c_str(), "triangle { <%lf,%lf,%lf>,<%lf,%lf,%lf>,<%lf,%lf,%lf>", &v[0], &v[1], &v[2],
                            &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]),
                9)
          << line;
      for (int p = 0; p < 9; p += 3, ++vertices) {
        const std::int64_t cell = offset + static_cast<std::int64_t>(v[p]) + map.AxisSize(1) * static_cast<std::int64_t>(v[p + 2]);
        ASSERT_NEAR(v[p + 1], ColourShown(*view, cell), 0.0051) << name << " " << line;
      }
      if (vertices > 3000) break;
    }
    EXPECT_GT(vertices, 0) << name;
  }

  CKestrelDoc* document_ = nullptr;
  CKestrelView* tree_ = nullptr;
};

TEST_F(ExportNumbersTest, ColourAndCurveViewsExportTheNumbersTheyShow) {
  // A colour view of the detector frames: its references are monitor counts.
  auto* colour = OpenFromTree<CViewColor>(cmd::kViewCreate2, kData);
  ASSERT_NE(colour, nullptr);
  auto colourShown = [&](std::int64_t i) { return ColourShown(*colour, i); };
  CheckHdf5(colour, "colour", colourShown);
  CheckTupleCsv(colour, "colour", colourShown);
  // POV-Ray's "2D Plane" is the slice the view shows.
  ASSERT_EQ(colour->Map().Dims(), 3);
  colour->SetSlice(2, colour->Second(), 0x0C);
  ASSERT_EQ(colour->Slice(), 2);
  CheckPov(colour, "colour");

  // The direct powder diagram: shown x the curve Monitor, which is not 1.
  auto* powder = OpenFromTree<CViewPowder>(cmd::kPowderDirect, "");
  ASSERT_NE(powder, nullptr);
  ASSERT_EQ(powder->Map().Dims(), 1);
  const double monitor = powder->Curves().monitor;
  ASSERT_TRUE(monitor != EMPTY && monitor > 0.0 && monitor != 1.0) << monitor;
  auto powderShown = [&](std::int64_t i) { return CurveShown(*powder, i); };
  CheckHdf5(powder, "powder", powderShown);
  // The axes carry their units as in the command line's powder file.
  using Axes = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(AxisUnits(Path("powder.hdf")), (Axes{{"2Theta", "degrees"}}));
  CheckTupleCsv(powder, "powder", powderShown);
  CheckFullprof(powder, "powder", monitor);

  // A plain curve of a one-dimensional dataset.
  auto* curve = OpenFromTree<CView2D>(cmd::kView2D, kAngles);
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->Map().Dims(), 1);
  auto curveShown = [&](std::int64_t i) { return CurveShown(*curve, i); };
  CheckHdf5(curve, "curve", curveShown);
  CheckTupleCsv(curve, "curve", curveShown);
  const double curveMonitor = curve->Curves().monitor > 0.0 ? curve->Curves().monitor : 1.0;
  CheckFullprof(curve, "curve", curveMonitor);
}

TEST_F(ExportNumbersTest, FullprofFileOfTheMapFileEqualsTheWindowsOwn) {
  if (!clitest::CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  // The direct powder diagram, exported by the window as a map file and as
  // a Fullprof file; kestrel-cli makes its Fullprof file from the map file.
  auto* powder = OpenFromTree<CViewPowder>(cmd::kPowderDirect, "");
  ASSERT_NE(powder, nullptr);
  const double monitor = powder->Curves().monitor;
  ASSERT_TRUE(monitor != EMPTY && monitor > 0.0 && monitor != 1.0) << monitor;
  CheckHdf5(powder, "powder", [&](std::int64_t i) { return CurveShown(*powder, i); });
  CheckFullprof(powder, "powder", monitor);
  const clitest::CliRun run =
      clitest::RunCli("export powder.hdf --format fullprof --out cli.XY", workDir_.path().toStdString());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> window = LinesOf(Path("powder-fullprof/measurement.XY"));
  const std::vector<std::string> cli = LinesOf(Path("cli.XY"));
  ASSERT_GT(window.size(), 10u);
  ASSERT_EQ(cli.size(), window.size());
  // Angle, intensity and weight, to every printed digit.
  for (std::size_t k = 0; k < window.size(); ++k) EXPECT_EQ(cli[k], window[k]) << "line " << k;
}

TEST_F(ExportNumbersTest, TransformationMapsExportTheShownNumbersAndTheShownSlice) {
  const ModalAnswers::Answer answer = AngleSpace3D(24, 18, 4);
  auto* view = OpenFromTree<CViewATrafo>(cmd::kDetectorTransformations, "Root/entry_1/Q4/ADET1", answer);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return view->IsUpToDate() && !view->Busy(); }, 60000));
  const DoubleMap& map = view->Map();
  ASSERT_GE(map.Dims(), 2);
  auto shown = [&](std::int64_t i) { return ColourShown(*view, i); };
  CheckHdf5(view, "trafo", shown);
  // 2theta and the rotation axis in degrees, as kestrel-cli transform writes
  // them.
  const auto axes = AxisUnits(Path("trafo.hdf"));
  ASSERT_GE(axes.size(), 2u);
  EXPECT_EQ(axes[0], (std::pair<std::string, std::string>{"2Theta", "degrees"}));
  EXPECT_EQ(axes[1].second, "degrees") << axes[1].first;
  EXPECT_EQ(axes[1].first, view->Record().runVariable);
  CheckTupleCsv(view, "trafo", shown);

  // The view shows its last slice: the Plover file holds that one.
  const int slice = map.Dims() >= 3 ? map.AxisSize(3) - 1 : 0;
  if (map.Dims() >= 3) {
    view->SetSlice(slice, view->Second(), 0x0C);
    ASSERT_EQ(view->Slice(), slice);
  }
  Activate(view);
  const std::string file = Path("trafo.plover");
  {
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(file)); });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kExportPlover));
  }
  // Each step's "LDet" block: lines of "%4d/%7.2f" and ten values.
  const std::vector<std::string> lines = LinesOf(file);
  const int n = map.AxisSize(1), steps = map.AxisSize(2);
  const std::int64_t plane = map.Dims() >= 3 ? std::int64_t{slice} * n * steps : 0;
  int step = -1, channel = 0, compared = 0;
  for (const std::string& line : lines) {
    if (line == "LDet") {
      ++step;
      channel = 0;
      continue;
    }
    if (step < 0 || line.size() < 12 || line[4] != '/') continue;
    std::istringstream values(line.substr(12));
    for (std::string entry; values >> entry; ++channel) {
      const double expected = shown(plane + std::int64_t{step} * n + channel);
      if (entry == "EMPTY") {
        EXPECT_EQ(expected, EMPTY) << "step " << step << " channel " << channel;
      } else {
        ExpectClose(std::stod(entry), expected, 1e-9, "step " + std::to_string(step) + " channel " + std::to_string(channel));
        ++compared;
      }
    }
  }
  EXPECT_EQ(step, steps - 1);
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

TEST_F(ExportNumbersTest, AHeightFieldTheViewCannotMakeIsSaidNotWrittenEmpty) {
  // The view of all detectors: frames of every detector, four axes.
  auto* detectors = OpenFromTree<CViewColor>(cmd::kViewCreate6, "");
  ASSERT_NE(detectors, nullptr);
  ASSERT_EQ(detectors->Map().Dims(), 4);
  Activate(detectors);
  const std::string file = Path("four.inc");
  std::vector<std::string> seen;
  QString text;
  {
    ModalAnswers answers([&](QWidget* dialog) {
      if (auto* pov = qobject_cast<POVexport*>(dialog)) {
        pov->findChild<QLineEdit*>(ControlName(1186))->setText(QString::fromStdString(file));
        pov->accept();
      } else {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) text = box->text();
        static_cast<QDialog*>(dialog)->accept();
      }
    });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kExportPovRay));
    seen = answers.Seen();
  }
  for (const std::string& message : Messages()) text += QString::fromStdString(message);
  EXPECT_TRUE(text.contains(QStringLiteral("two or three axes"))) << text.toStdString();
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// An export of one file per slice whose third file cannot be written (its
// name is taken by a folder, as a full disk would refuse it) leaves none of
// its files behind: pictures, POV-Ray "2D Multi" and tuple CSV.
TEST_F(ExportNumbersTest, ASliceThatCannotBeWrittenTakesTheWholeExportWithIt) {
  const ModalAnswers::Answer answer = AngleSpace3D(12, 9, 4);
  auto* view = OpenFromTree<CViewATrafo>(cmd::kDetectorTransformations, "Root/entry_1/Q4/ADET1", answer);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return view->IsUpToDate() && !view->Busy(); }, 60000));
  ASSERT_EQ(view->Map().Dims(), 3);
  ASSERT_GE(view->Map().AxisSize(3), 3);
  const std::string out = Path("out");
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));

  struct Case {
    int command;
    std::string chosen, blocked;
  };
  const std::vector<Case> cases = {
      {cmd::kExportBitmap, out + "/pic.png", out + "/pic_0002.png"},
      {cmd::kExportPovRay, out + "/scene.inc", out + "/scene_2.inc"},
      {cmd::kExportTupleCsv, out + "/table.csv", out + "/table_0002.csv"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(out);
    ASSERT_TRUE(std::filesystem::create_directories(c.blocked));
    Activate(view);
    std::vector<std::string> seen;
    {
      ModalAnswers answers([&](QWidget* dialog) {
        if (auto* pov = qobject_cast<POVexport*>(dialog)) {
          auto* type = pov->findChild<QComboBox*>(ControlName(1267));
          type->setCurrentIndex(type->findText(QStringLiteral("2D Multi")));
          pov->findChild<QLineEdit*>(ControlName(1186))->setText(QString::fromStdString(c.chosen));
          pov->accept();
        } else if (qobject_cast<QFileDialog*>(dialog)) {
          ChooseFile(dialog, QString::fromStdString(c.chosen));
        } else {
          static_cast<QDialog*>(dialog)->accept();
        }
      });
      ASSERT_TRUE(ChooseMenuItem(Frame(), c.command)) << c.chosen;
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(out)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{c.blocked}) << c.chosen;
  }
}

}  // namespace
}  // namespace kestrel::test
