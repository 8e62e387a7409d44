// The "Color Scale" page on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/Hooks.h"
#include "graphics/color/ColorScalePage.h"
#include "support/TestFolder.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

// Binary mode keeps CR LF bytes intact so files compare byte for byte; a file that cannot be
// opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ColorScalePageTest : public testing::Test {
 protected:
  // All tests share one QApplication, created only if none exists yet; argc and argv are static
  // because QApplication keeps referring to them for as long as it lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "color_page_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  // Each test gets a new folder. NegPos is loaded before Default, so NegPos.sca exists and Default
  // is the current scale when the page is built. Limits are set to 0..500 with the store flags
  // cleared, so a test can tell the page's values from a file's. The page is created last because
  // it reads this state.
  void SetUp() override {
    dir_ = kestrel::testsupport::NewFolder("kestrel-page");
    SetMessageHook([this](const std::string& text) { messages_.push_back(text); });
    color_.List().BindSettings(&color_.limits, dir_.string());
    color_.List().LoadScale("NegPos");  // creates NegPos.sca
    color_.List().LoadScale("Default");
    color_.limits.lowerValue = 0;
    color_.limits.upperValue = 500;
    color_.limits.storeLowerValue = color_.limits.storeUpperValue = 0;
    page_ = std::make_unique<ColorScalePage>(color_, owner_);
  }
  // The page is destroyed before the hook it may report through is cleared; removal uses an
  // error_code so a failed cleanup does not throw.
  void TearDown() override {
    page_.reset();
    SetMessageHook(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Widgets are found by an object name equal to the decimal id; the result is null when no child
  // has that name and type.
  template <class W>
  W* Control(int id) {
    return page_->findChild<W*>(QString::number(id));
  }
  QComboBox* Scales() { return Control<QComboBox>(1020); }

  static inline QApplication* app_ = nullptr;
  fs::path dir_;
  std::vector<std::string> messages_;
  ParaColor color_;
  GraphicUpdateRecord owner_;
  std::unique_ptr<ColorScalePage> page_;
};

// Emitting textActivated drives the same slot a user's choice would. The list widget shows one row
// per point, and each masked bit of pendingUpdate must be set.
TEST_F(ColorScalePageTest, ChoosingAScaleKeepsTheShownLimits) {
  ASSERT_NE(Scales(), nullptr);
  EXPECT_GE(Scales()->findText("NegPos"), 0);
  emit Scales()->textActivated("NegPos");
  EXPECT_EQ(color_.List().Name(), "NegPos");
  EXPECT_EQ(color_.List().Points().size(), 3u);
  EXPECT_EQ(Control<QListWidget>(1062)->count(), 3);
  EXPECT_EQ(Control<QListWidget>(1062)->item(1)->text(), "R: 0.500000");
  // The page's values and flags win over the file's; the colours come from it.
  EXPECT_EQ(color_.limits.lowerValue, 0.0);
  EXPECT_EQ(color_.limits.upperValue, 500.0);
  EXPECT_EQ(color_.limits.storeLowerValue, 0);
  EXPECT_EQ(color_.limits.lowerColor, 16776960u);
  EXPECT_EQ(owner_.pendingUpdate & 0x2C, 0x2C);
}

// Finishing an edit with a new name saves a copy of the current scale (Default) under that name
// and switches the list, the setting and the combo box to it.
TEST_F(ColorScalePageTest, NewNameCopiesTheCurrentScale) {
  Scales()->setEditText("Mine");
  emit Scales()->lineEdit()->editingFinished();
  EXPECT_EQ(ReadFile(dir_ / "Mine.sca"), ReadFile(dir_ / "Default.sca"));
  EXPECT_EQ(color_.List().Name(), "Mine");
  EXPECT_EQ(color_.scaleName, "Mine");
  EXPECT_GE(Scales()->findText("Mine"), 0);
}

// A file with a short line must produce exactly one message naming it, keep its bytes unchanged
// and leave Default current.
TEST_F(ColorScalePageTest, MalformedScaleIsReportedAndNotOverwritten) {
  { std::ofstream(dir_ / "Broken.sca", std::ios::binary) << "0.0 0\r\n"; }
  emit Scales()->textActivated("Broken");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("Broken.sca"), std::string::npos) << messages_[0];
  EXPECT_EQ(ReadFile(dir_ / "Broken.sca"), "0.0 0\r\n");
  EXPECT_EQ(color_.List().Name(), "Default");
}

// An unparsable upper value makes Validate fail with one message. After correcting it, Apply
// stores both limits, sets storeLowerValue to 1 and relative to 0 with check box 1071 and radio
// button 1005 chosen.
TEST_F(ColorScalePageTest, ValidateAndApply) {
  Control<QLineEdit>(1064)->setText("-5.5");
  Control<QLineEdit>(1065)->setText("abc");
  EXPECT_FALSE(page_->Validate());
  EXPECT_EQ(messages_.size(), 1u);
  Control<QLineEdit>(1065)->setText("20");
  Control<QCheckBox>(1071)->setChecked(true);
  Control<QRadioButton>(1005)->setChecked(true);
  ASSERT_TRUE(page_->Validate());
  page_->Apply();
  EXPECT_EQ(color_.limits.lowerValue, -5.5);
  EXPECT_EQ(color_.limits.upperValue, 20.0);
  EXPECT_EQ(color_.limits.storeLowerValue, 1);
  EXPECT_EQ(color_.relative, 0);
}

// EditPoint blocks in a modal dialog, so the zero-delay timer fires inside that dialog's event
// loop and fills it in. A failed ASSERT in the lambda only leaves the lambda. Inserting behind the
// point at 1.0 turns Default's two points into three: 0, 0.5, 1.
TEST_F(ColorScalePageTest, EditPointInsertsBehindEqualPositions) {
  auto* list = Control<QListWidget>(1062);
  list->setCurrentRow(1);  // the point at 1.0
  QTimer::singleShot(0, [] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QRadioButton*>("1020")->click();  // "New entry behind same value"
    dialog->findChild<QLineEdit*>("1022")->setText("0.5");
    QMetaObject::invokeMethod(dialog, "accept");
  });
  page_->EditPoint();
  ASSERT_EQ(color_.List().Points().size(), 3u);
  EXPECT_EQ(color_.List().Points()[1].position, 0.5);
  EXPECT_EQ(color_.List().Points()[1].color, 0u);  // the colour of the edited point
  EXPECT_EQ(list->count(), 3);

  // Row 1 now holds the new 0.5 point; deleting it brings the scale back to two points.
  list->setCurrentRow(1);
  QTimer::singleShot(0, [] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>("1025")->click();  // "Delete"
  });
  page_->EditPoint();
  EXPECT_EQ(color_.List().Points().size(), 2u);
}

}  // namespace
}  // namespace kestrel
