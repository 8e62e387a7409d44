// CViewDataList: the table of one dataset's values.
#include "views/CViewDataList.h"

#include <QHeaderView>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "geometry/projection/NodeElements.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/SparseElements.h"
#include "nexus/thread/NexusThread.h"

namespace kestrel {

// ---------------------------------------------------------------- model

void DataListModel::TakeSnapshot(NXdaten& node, int rows, int columns) {
  // Must run with the node locked, since it uses the Locked accessors. It copies the values into
  // elements_, so drawing the table no longer touches the node.
  beginResetModel();
  rows_ = std::max(rows, 0);
  columns_ = std::max(columns, 0);
  type_ = node.Type();
  elements_.clear();
  count_ = 0;
  useWholeText_ = true;
  if (const SparseElements* sparse = node.SparseLocked()) {
    // Only the cells of the table are read (float64 elements).
    useWholeText_ = false;
    const std::int64_t cells = static_cast<std::int64_t>(rows_) * columns_;
    // Only as many elements are read as fit the table, the sparse store and the node. For example,
    // a 10×10 table over 50 stored elements reads 50.
    count_ = static_cast<std::int32_t>(
        std::min<std::int64_t>({cells, sparse->Count(), std::max<std::int64_t>(node.ElementCountLocked(), 0)}));
    elements_.resize(static_cast<std::size_t>(count_) * sizeof(double));
    if (count_ > 0) sparse->Read(0, count_, reinterpret_cast<double*>(elements_.data()));
  } else if (node.IsGroup() || !node.DataLocked() || type_ == nxtype::kChar || node.ElementSize() <= 0) {
    // The cells show what GetText gives for any index of such a node.
    wholeText_ = QString::fromStdString(node.GetTextLocked(0));
  } else {
    useWholeText_ = false;
    const std::int32_t size = node.ElementSize();
    // Only whole elements in the buffer count.
    const std::size_t inBuffer = node.DataBytesLocked() / static_cast<std::size_t>(size);
    count_ = static_cast<std::int32_t>(
        std::min<std::size_t>(inBuffer, static_cast<std::size_t>(std::max(node.ElementCountLocked(), 0))));
    const std::size_t bytes = static_cast<std::size_t>(count_) * static_cast<std::size_t>(size);
    elements_.resize(bytes);
    if (bytes > 0) std::memcpy(elements_.data(), node.DataLocked(), bytes);
  }
  endResetModel();
}

// Converts doubles back to the node's type with StoreDouble, so cells are formatted as
// TakeSnapshot formats them. A type with no element size yields no elements and blank cells.
void DataListModel::TakeValues(std::int32_t type, int rows, int columns, const std::vector<double>& values) {
  beginResetModel();
  rows_ = std::max(rows, 0);
  columns_ = std::max(columns, 0);
  type_ = type;
  useWholeText_ = false;
  const std::int32_t size = ElementSizeOf(type);
  count_ = size > 0 ? static_cast<std::int32_t>(values.size()) : 0;
  elements_.assign(static_cast<std::size_t>(count_) * static_cast<std::size_t>(std::max(size, 0)), std::byte{0});
  for (std::int32_t i = 0; i < count_; ++i)
    StoreDouble(type, elements_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(size),
                values[static_cast<std::size_t>(i)]);
  endResetModel();
}

// One cell showing the text, as used for a failed load.
void DataListModel::ShowText(const QString& text) {
  beginResetModel();
  rows_ = columns_ = 1;
  elements_.clear();
  count_ = 0;
  wholeText_ = text;
  useWholeText_ = true;
  endResetModel();
}

void DataListModel::Clear() {
  beginResetModel();
  rows_ = columns_ = 0;
  elements_.clear();
  count_ = 0;
  wholeText_.clear();
  useWholeText_ = false;
  endResetModel();
}

// A flat table: no index has children.
int DataListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int DataListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant DataListModel::data(const QModelIndex& index, int role) const {
  // Only the display and alignment roles give values. Text is left-aligned and numbers
  // right-aligned.
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::TextAlignmentRole)) return {};
  if (role == Qt::TextAlignmentRole) {
    return useWholeText_ ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignRight | Qt::AlignVCenter);
  }
  if (useWholeText_) return wholeText_;
  // Elements run down each column first. With 3 rows, cell (row 1, column 2) is element 7.
  const std::int64_t element =
      static_cast<std::int64_t>(index.row()) + static_cast<std::int64_t>(rows_) * index.column();
  // Cells past the elements read show blank.
  if (element < 0 || element >= count_) return QString();
  const std::size_t offset = static_cast<std::size_t>(element) * static_cast<std::size_t>(ElementSizeOf(type_));
  return QString::fromStdString(FormatElement(type_, elements_.data() + offset));
}

QVariant DataListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  // Both headers number sections from 0.
  return QString::asprintf("%d", section);
}

// ---------------------------------------------------------------- view

CViewDataList::CViewDataList(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewPlus(document, std::move(request), parent) {
  setObjectName("CViewDataList");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  model_ = new DataListModel(this);
  table_ = new QTableView(this);
  table_->setObjectName("list");
  table_->setModel(model_);
  table_->setFrameShape(QFrame::StyledPanel);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setWordWrap(false);
  table_->horizontalHeader()->setDefaultSectionSize(kColumnWidth);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  layout->addWidget(table_);
  setFocusProxy(table_);
}

// An update for another node is ignored. A null node applies to every view.
void CViewDataList::OnUpdate(int hint, NXattribute* node) {
  const NXattribute* own = Request() ? Request()->SourceNode() : nullptr;
  if (node && node != own) return;
  if (!(hint & (updatehint::kRebuildTree | updatehint::kNodeChanged))) return;
  // filling_ is set while FillList runs, and Acquire may wait for a load.
  if (filling_) {
    // An update that arrives while the data are awaited: fill again after.
    refillPending_ = true;
    return;
  }
  FillList();
}

void CViewDataList::FillList() {
  // Without a dataset to show, the table is emptied.
  NXdaten* node = Request() ? AsNode(Request()->SourceNode()) : nullptr;
  if (!node) {
    model_->Clear();
    return;
  }
  filling_ = true;
  // Repeats while an update came in during a pass. A continue jumps to this loop's condition, so
  // it also refills.
  do {
    refillPending_ = false;
    const std::vector<std::int32_t> dims = node->Dims();
    int rows = 1;
    int columns = 1;
    // dims[0] gives columns and dims[1] rows. For example, dims {4, 100} shows 100 rows of 4
    // columns. Further dims are not shown, so a stack shows only dims[0]×dims[1] cells.
    if (dims.size() >= 2) {
      columns = std::max(dims[0], 0);
      rows = std::max(dims[1], 0);
    } else if (dims.size() == 1) {
      rows = std::max(dims[0], 0);
    }
    NexusTree& tree = Document().Tree();
    if (!node->IsGroup() && !node->InMemory() && node->LoadFailed()) {
      // The one cell says why there is nothing to list, as the tree does.
      model_->ShowText(QString::fromStdString(
          LoadFailureMessage(node->GetPath(), Document().PathName(), node->LoadFailure())));
      continue;
    }
    if (ShowsFramesFromFile(&tree, node)) {
      // A run of frames (or a large dataset) stays in its file: only the
      // frames that hold the table's cells are read.
      const FrameLayout layout = LayoutOf(node);
      // Cells are capped at what the frames hold.
      const std::int64_t cells = std::min<std::int64_t>(std::int64_t{rows} * columns,
                                                        std::int64_t{layout.frames} * layout.FramePixels());
      // Frames are rounded up: 100 cells of 64-pixel frames need 2 frames.
      const int frames = layout.FramePixels() > 0
                             ? static_cast<int>((cells + layout.FramePixels() - 1) / layout.FramePixels())
                             : 0;
      std::vector<double> values;
      ReadFrames(&tree, node, 0, frames, values, nullptr, FramesFromFile::Shown);
      // Pads with zeros when fewer values came back, or trims to the table.
      values.resize(static_cast<std::size_t>(std::max<std::int64_t>(cells, 0)));
      model_->TakeValues(node->Type(), rows, columns, values);
      continue;
    }
    // Acquire loads the data when they are not in memory yet.
    QPointer<CViewDataList> alive(this);
    node->Acquire(&Document().Tree());
    // On this early return filling_ stays set, but the view no longer exists.
    if (!alive) return;  // closed while the data were awaited
    {
      // The lock covers only the copy and ends before Release.
      const NodeLock lock(*node);
      model_->TakeSnapshot(*node, rows, columns);
    }
    node->Release();
  } while (refillPending_);
  filling_ = false;
}

// Reads the display text through the model, so it is the same text the table shows.
QString CViewDataList::CellText(int row, int column) const {
  return model_->data(model_->index(row, column)).toString();
}

}  // namespace kestrel
