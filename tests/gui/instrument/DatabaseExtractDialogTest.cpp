// "Generate Data Base" from the main window: the table's columns and keys in
// the dialog, a range and columns chosen in it, the extract written; the
// same file as target refused with the dialog left open.
#include <QListWidget>

#include "InstrumentTestSupport.h"
#include "instrument/Datenbankauszug.h"

namespace kestrel::test {
namespace {

// The keys 100, 1000 and 99 are already in text order, so the "from" list starts at 100 and the
// "to" list ends at 99; the dotted SGEN1 columns yield the "<SGEN>" and "<SGEN1>" items.
const char kTable[] =
    "Run;Title;SGEN1.a;SGEN1.STEP.f;SGEN1.b;Temp\r\n"
    "100;first;1;s;2;290\r\n"
    "1000;second;3;;4;291\r\n"
    "99;third;5;;6;292\r\n";

class DatabaseExtractDialogTest : public AppFixture {
 protected:
  // StartApp must run before app_ exists; the table is written in binary so its \r\n line ends
  // stay as given, and the option makes the dialog open on it.
  void SetUp() override {
    AppFixture::SetUp();
    StartApp();
    table_ = workDir_.filePath(QStringLiteral("table.csv")).toStdString();
    std::ofstream(table_, std::ios::binary) << kTable;
    app_->Options().databaseSourceTable = table_;
  }

  // Runs "Generate Data Base" with `answer` for its dialog.
  void Extract(const std::function<void(Datenbankauszug&)>& answer) {
    // Runs when the dialog shows modally. If the answer leaves it open, as a refused target does,
    // control 2 closes it, so the modal run ends and ChooseMenuItem can return.
    ModalAnswers answers([&](QWidget* dialog) {
      auto* extract = qobject_cast<Datenbankauszug*>(dialog);
      ASSERT_NE(extract, nullptr);
      answer(*extract);
      if (extract->isVisible()) Click(extract, 2);
    });
    ASSERT_TRUE(ChooseMenuItem(*app_->MainFrame(), cmd::kGenerateDataBase));
  }

  static QStringList Items(QWidget* dialog) {
    QStringList items;
    auto* list = Control<QListWidget>(dialog, 1531);
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
  }
  // The selection is cleared first, so only the named items end up selected. Each Ctrl+click then
  // adds to it. Scrolling first keeps the item's rectangle inside the viewport, and an unknown
  // name fails the assertion.
  static void SelectItems(QWidget* dialog, const QStringList& names) {
    auto* list = Control<QListWidget>(dialog, 1531);
    list->clearSelection();
    for (const QString& name : names) {
      QListWidgetItem* item = list->findItems(name, Qt::MatchExactly).value(0);
      ASSERT_NE(item, nullptr) << name.toStdString();
      list->scrollToItem(item);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualItemRect(item).center());
    }
  }
  // Selecting all makes the typed key replace the current text, so "99" becomes "200" instead of
  // "99200".
  static void TypeKey(QWidget* dialog, int id, const QString& key) {
    auto* combo = Control<QComboBox>(dialog, id);
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), key);
  }

  std::string table_;
};

TEST_F(DatabaseExtractDialogTest, ChosenRangeAndColumnsAreWritten) {
  const std::string target = workDir_.filePath(QStringLiteral("part.csv")).toStdString();
  Extract([&](Datenbankauszug& dialog) {
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1561)->text().toStdString(), table_);
    EXPECT_EQ(Items(&dialog), (QStringList{"Run", "Title", "SGEN1.a", "SGEN1.STEP.f", "SGEN1.b", "Temp", "<SGEN>",
                                           "<SGEN1>"}));
    auto* from = Control<QComboBox>(&dialog, 1559);
    auto* to = Control<QComboBox>(&dialog, 1557);
    EXPECT_EQ(from->count(), 3);
    EXPECT_EQ(from->currentText(), QStringLiteral("100"));
    EXPECT_EQ(to->currentText(), QStringLiteral("99"));
    // Keys compare as text: 100 to 200 takes 1000, not 99.
    TypeKey(&dialog, 1557, QStringLiteral("200"));
    SelectItems(&dialog, {"Run", "<SGEN1>", "Temp"});
    TypeInto(&dialog, 1563, QString::fromStdString(target));
    Click(&dialog, 1);
    EXPECT_FALSE(dialog.isVisible());
  });
  // Only rows 100 and 1000 fall in 100 to 200. "<SGEN1>" gives two columns, filled here with 1;2
  // and 3;4 from SGEN1.a and SGEN1.b. The lines end in \n, not the table's \r\n.
  EXPECT_EQ(ReadAll(target), "Run;SGEN1 from;SGEN1 to;Temp\n100;1;2;290\n1000;3;4;291\n");
  EXPECT_EQ(app_->Options().databaseSourceTable, table_);
}

TEST_F(DatabaseExtractDialogTest, TheTableItselfIsNeverTheTarget) {
  const std::string other = workDir_.filePath(QStringLiteral("other.csv")).toStdString();
  std::ofstream(other, std::ios::binary) << kTable;
  Extract([&](Datenbankauszug& dialog) {
    // Another table named and its columns read again.
    TypeInto(&dialog, 1561, QString::fromStdString(other));
    Click(&dialog, 1565);
    SelectItems(&dialog, {"Title"});
    // "./other.csv" differs as text from the source path, yet is refused as the same file.
    TypeInto(&dialog, 1563, workDir_.filePath(QStringLiteral("./other.csv")));
    Click(&dialog, 1);
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back().rfind("Source and target are the same file:", 0), 0u) << Messages().back();
  });
  // The source is unchanged, so nothing was written over it.
  EXPECT_EQ(ReadAll(other), kTable);
  // Cancelled: the option keeps the table it had.
  EXPECT_EQ(app_->Options().databaseSourceTable, table_);
}

TEST_F(DatabaseExtractDialogTest, AMissingTableAddsEmptyItems) {
  app_->Options().databaseSourceTable = workDir_.filePath(QStringLiteral("none.csv")).toStdString();
  Extract([&](Datenbankauszug& dialog) {
    EXPECT_EQ(Items(&dialog), QStringList{"<Empty>"});
    // Reading the missing table again adds a second "<Empty>" rather than replacing the first.
    Click(&dialog, 1565);
    EXPECT_EQ(Items(&dialog), (QStringList{"<Empty>", "<Empty>"}));
    TypeInto(&dialog, 1561, QString::fromStdString(table_));
    Click(&dialog, 1565);
    // Reading the real table leaves its eight items (six columns and two groups) and no "<Empty>".
    EXPECT_EQ(Items(&dialog).size(), 8);
  });
}

}  // namespace
}  // namespace kestrel::test
