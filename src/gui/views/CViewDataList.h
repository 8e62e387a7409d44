#pragma once
// CViewDataList: one dataset as a table. A rank-1 dataset fills one column;
// a dataset of higher rank has one column per index of its first dimension
// and one row per index of its second (further dimensions are not shown).

#include <QAbstractTableModel>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "views/CViewPlus.h"

class QTableView;

namespace kestrel {

class NXdaten;

// The table's values: a copy of the node's elements taken when the table is
// filled, turned into text as cells are shown (element row + rows * column).
class DataListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit DataListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  // Copies the elements of a node whose lock the caller holds.
  void TakeSnapshot(NXdaten& node, int rows, int columns);
  // The first values of a dataset of that type, read without its lock (the
  // frames of a large dataset, read from the file).
  void TakeValues(std::int32_t type, int rows, int columns, const std::vector<double>& values);
  void Clear();
  // One cell with a text (why a dataset has nothing to list).
  void ShowText(const QString& text);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  int rows_ = 0;
  int columns_ = 0;
  std::int32_t type_ = 0;
  std::int32_t count_ = 0;
  std::vector<std::byte> elements_;
  // Shown in every cell instead of elements: the group class, the whole
  // text of an NX_CHAR dataset, "No data".
  QString wholeText_;
  bool useWholeText_ = false;
};

class CViewDataList : public CViewPlus {
  Q_OBJECT
 public:
  static constexpr int kColumnWidth = 50;

  CViewDataList(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  const char* ViewClassName() const override { return "CViewDataList"; }
  // Refills the table for hints without a node and for its own node.
  void OnUpdate(int hint, NXattribute* node) override;

  // Fills the table from the node of the view request.
  void FillList();
  QTableView* Table() const { return table_; }
  DataListModel* Model() const { return model_; }
  // The cell text as shown ("" outside the table).
  QString CellText(int row, int column) const;

 private:
  QTableView* table_ = nullptr;
  DataListModel* model_ = nullptr;
  bool filling_ = false;
  bool refillPending_ = false;
};

}  // namespace kestrel
