// Views that compute from the file's parameters, opened the way a user
// opens them, on a measurement whose monitor cannot be read (it claims 2^40
// counts) and whose flat-cone angle holds a NaN: each view says in one
// message which file, item and reason, and what stands in, keeps the lines
// and still shows its map; the message is not repeated by a refresh.
#include <hdf5.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../app/AppFixture.h"
#include "../app/UserPath.h"
#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "fit/CViewQ4alignment.h"
#include "fit/efficiency/CViewEfficiency.h"
#include "support/Hooks.h"
#include "graphics/color/CViewColorMon.h"
#include "nexus/NXattribute.h"
#include "nexus/NexusTree.h"
#include "transform/CViewATrafo.h"
#include "transform/Para_LDET_TrafoDlg.h"
#include "views/CKestrelView.h"
#include "views/CViewPlus.h"
#include "views/ViewParameterCheck.h"

namespace kestrel::test {
namespace {

constexpr const char* kMonitorLine =
    "Root/entry_1/monitor/data (the monitor) cannot be used: it claims 1099511627776 elements (4.4 TB), more than "
    "the 2147483647 a dataset may have; the default 1 stands in";
constexpr const char* kFlatConeLine =
    "Root/entry_1/Q4/flat_cone_angle/value (the flat-cone angle) cannot be used: its element 1 is not a finite "
    "number (nan); the default 0 stands in";

class ParameterStandIns : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    sim::SimulationSettings settings;
    settings.kind = sim::SampleKind::Crystal;
    settings.frames = 4;
    settings.detectors = 1;
    settings.out = workDir_.filePath(QStringLiteral("run 9.nxs")).toStdString();
    std::string error;
    ASSERT_TRUE(sim::SimulateMeasurement(settings, error)) << error;
    file_ = settings.out;
    const hid_t f = H5Fopen(file_.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    // The monitor: a chunked dataset of 2^40 counts of which nothing was written.
    H5Ldelete(f, "/entry_1/monitor/data", H5P_DEFAULT);
    const hsize_t dims = hsize_t{1} << 40, chunk = 64;
    const hid_t space = H5Screate_simple(1, &dims, nullptr);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(create, 1, &chunk);
    H5Dclose(H5Dcreate2(f, "/entry_1/monitor/data", H5T_NATIVE_INT32, space, H5P_DEFAULT, create, H5P_DEFAULT));
    H5Pclose(create);
    H5Sclose(space);
    // The flat-cone angle of the second frame.
    const hid_t angle = H5Dopen2(f, "/entry_1/Q4/flat_cone_angle/value", H5P_DEFAULT);
    std::vector<double> values(4);
    H5Dread(angle, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    values[1] = std::nan("");
    H5Dwrite(angle, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(angle);
    H5Fclose(f);

    StartApp(QString::fromStdString(file_));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }, 60000));
    tree_ = dynamic_cast<CKestrelView*>(app_->FramesOf(document_).front()->View());
    ASSERT_NE(tree_, nullptr);
  }

  // The view a menu command of the tree view opened (dialogs answered by `answer`).
  CViewColorMon* OpenFromTree(int command, const std::function<void(QWidget*)>& answer) {
    CMainFrame& frame = *app_->MainFrame();
    frame.ActivateFrame(app_->FramesOf(document_).front());
    tree_->setFocus();
    if (!tree_->SelectPath("Root/entry_1/Q4/ADET1")) return nullptr;
    const std::vector<CChildFrame*> before = app_->Frames();
    {
      ModalAnswers answers(answer);
      if (!ChooseMenuItem(frame, command)) return nullptr;
    }
    for (CChildFrame* child : app_->Frames()) {
      if (std::find(before.begin(), before.end(), child) != before.end()) continue;
      if (auto* view = dynamic_cast<CViewColorMon*>(child->View())) return view;
    }
    return nullptr;
  }

  // The transformation dialog answered: the type, a small map, OK.
  static void AngleSpace(QWidget* dialog) {
    if (!qobject_cast<Para_LDET_TrafoDlg*>(dialog)) {
      static_cast<QDialog*>(dialog)->reject();
      return;
    }
    auto* combo = dialog->findChild<QComboBox*>(QString::number(Para_LDET_TrafoDlg::kTypeId));
    combo->setCurrentIndex(combo->findText(QStringLiteral("Angle Space (3D)")));
    for (int i = 0; i < 3; ++i) {
      auto* edit = dialog->findChild<QLineEdit*>(QString::number(Para_LDET_TrafoDlg::kSizeIds[i]));
      if (!edit->isEnabled()) continue;
      edit->clear();
      QTest::keyClicks(edit, QString::number(i < 2 ? 6 : 2));
    }
    dialog->findChild<QPushButton*>(QStringLiteral("1"))->click();
  }

  std::string file_;
  CKestrelDoc* document_ = nullptr;
  CKestrelView* tree_ = nullptr;
};

TEST_F(ParameterStandIns, EachViewNamesFileItemReasonAndWhatStoodIn) {
  const struct {
    const char* view;
    int command;
    std::function<void(QWidget*)> answer;
    std::vector<std::string> lines;
  } cases[] = {
      {"All ADET View", cmd::kAllAdetView, [](QWidget* d) { static_cast<QDialog*>(d)->reject(); }, {kMonitorLine}},
      {"Detector Transformations", cmd::kDetectorTransformations, AngleSpace, {kMonitorLine, kFlatConeLine}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    const std::size_t before = Messages().size();
    CViewColorMon* view = OpenFromTree(c.command, c.answer);
    ASSERT_NE(view, nullptr);
    auto told = [&]() -> std::string {
      const auto messages = Messages();
      for (std::size_t i = before; i < messages.size(); ++i)
        if (messages[i].rfind(file_ + ":\n", 0) == 0) return messages[i];
      return {};
    };
    ASSERT_TRUE(WaitUntil([&] { return !told().empty(); }, 60000));
    const std::string message = told();
    for (const std::string& line : c.lines) EXPECT_NE(message.find("\n" + line + ".\n"), std::string::npos) << message;
    EXPECT_EQ(ViewStandIns(*view), c.lines);
    // The map is made with the stand-ins.
    ASSERT_TRUE(WaitUntil([&] { return view->IsUpToDate(); }, 60000)) << Messages().back();
    // A refresh computes again without telling again.
    const std::size_t count = Messages().size();
    view->OnCommand(cmd::kRefresh);
    ASSERT_TRUE(WaitUntil([&] { return view->IsUpToDate(); }, 60000));
    EXPECT_EQ(Messages().size(), count);
    EXPECT_EQ(ViewStandIns(*view), c.lines);
  }
  // The tree still shows what the file holds: the stand-in of the flat-cone
  // angle went to the calculations only.
  const std::string flatCone = "Root/entry_1/Q4/flat_cone_angle/value";
  ASSERT_TRUE(tree_->SelectPath(flatCone));
  ASSERT_NE(tree_->Tree()->currentItem(), nullptr);
  const std::string label = tree_->Tree()->currentItem()->text(0).toStdString();
  EXPECT_NE(label.find("nan"), std::string::npos) << label;
  NXattribute* node = document_->Tree().FindNode(flatCone, "", request::kNoChange);
  ASSERT_NE(node, nullptr);
  EXPECT_NE(node->GetText(1).find("nan"), std::string::npos) << node->GetText(1);
  EXPECT_EQ(node->GetDouble(1), 0.0);
}


// The alignment and efficiency procedures, chosen from the menu, check the
// parameters they compute with in the same way, before they compute.
class FitParameterStandIns : public ParameterStandIns {
 protected:
  void ChooseProcedure(int command) {
    // The alignment's question: the standard detector ranges.
    SetChoiceHook([](const std::string&) { return Choice::No; });
    CMainFrame& frame = *app_->MainFrame();
    frame.ActivateFrame(app_->FramesOf(document_).front());
    tree_->setFocus();
    const std::size_t frames = app_->Frames().size();
    auto told = [&]() -> std::string {
      for (const std::string& message : Messages())
        if (message.rfind(file_ + ":\n", 0) == 0) return message;
      return {};
    };
    CViewPlus* view = nullptr;
    {
      // The parameter sheet and the window dialogs taken as they stand; the
      // alignment's settings dialog, which would start the fit, cancelled.
      ModalAnswers answers([](QWidget* dialog) {
        if (QString(dialog->metaObject()->className()).contains(QStringLiteral("FitQ4Dlg")))
          static_cast<QDialog*>(dialog)->reject();
        else
          static_cast<QDialog*>(dialog)->accept();
      });
      ASSERT_TRUE(ChooseMenuItem(frame, command));
      ASSERT_GT(app_->Frames().size(), frames);
      view = app_->Frames()[frames]->View();
      ASSERT_TRUE(WaitUntil([&] { return !told().empty(); }, 60000));
    }
    SetChoiceHook(nullptr);
    const std::string message = told();
    std::string line = "\n";  // appended, not chained: g++ 12 warns falsely on "a" + b + "c" here
    line += kMonitorLine;
    line += ".\n";
    EXPECT_NE(message.find(line), std::string::npos) << message;
    EXPECT_EQ(ViewStandIns(*view), std::vector<std::string>{kMonitorLine});
  }
};

TEST_F(FitParameterStandIns, Q4Alignment) { ChooseProcedure(cmd::kQ4Alignment); }

TEST_F(FitParameterStandIns, CreateEfficiency) { ChooseProcedure(cmd::kCreateEfficiency); }

}  // namespace
}  // namespace kestrel::test
