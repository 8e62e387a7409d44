// CKestrelView: the tree, its updates and the selection.
#include "views/CKestrelView.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/CommandIds.h"
#include "app/UserPrompts.h"
#include "nexus/NexusTree.h"
#include "views/NexusTreeItems.h"

namespace kestrel {

// The view is one header-less column filling the view with no margins, and it takes the view's
// focus. The context menu is custom so ShowContextMenu can offer commands.
CKestrelView::CKestrelView(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewPlus(document, std::move(request), parent) {
  setObjectName("CKestrelView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("tree");
  tree_->setColumnCount(1);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setUniformRowHeights(true);
  tree_->setAlternatingRowColors(false);
  tree_->setFrameShape(QFrame::StyledPanel);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree_->header()->setStretchLastSection(false);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(tree_);
  setFocusProxy(tree_);

  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentItemChanged(current); });
  connect(tree_, &QTreeWidget::customContextMenuRequested, this, &CKestrelView::ShowContextMenu);
  // A double click on a dataset opens its values.
  connect(tree_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
    // The activated item must also be the current one, and only datasets, not groups, open the
    // Data List View.
    NXdaten* node = SelectedNode();
    if (node && !node->IsGroup() && item == tree_->currentItem()) OnCommand(cmd::kViewCreate8);
  });
}

CKestrelView::~CKestrelView() = default;

void CKestrelView::OnUpdate(int hint, NXattribute* node) {
  // If both hint bits are set, only the rebuild runs. A node-changed hint without a node does
  // nothing.
  if (hint & updatehint::kRebuildTree) {
    FillTree();
  } else if ((hint & updatehint::kNodeChanged) && node) {
    UpdateNodeItem(AsNode(node));
  }
}

void CKestrelView::FillTree() {
  // A rebuild keeps what the user opened and selected where the items are
  // still there.
  const std::string selectedPath = selected_ ? TreeItemPath(tree_->currentItem()) : std::string();
  std::vector<std::string> expanded;
  // itemBelow walks shown items only, so expanded items inside collapsed parents are not
  // remembered.
  for (QTreeWidgetItem* item = tree_->topLevelItem(0); item; item = tree_->itemBelow(item)) {
    if (item->isExpanded()) expanded.push_back(TreeItemPath(item));
  }
  // While filling_ is set, OnCurrentItemChanged ignores the current-item changes the rebuild
  // causes, so selected_ stays as it was.
  filling_ = true;
  kestrel::FillTree(*tree_, Document().Tree());
  for (const std::string& path : expanded) {
    if (QTreeWidgetItem* item = FindItemForNodePath(*tree_, path)) item->setExpanded(true);
  }
  filling_ = false;
  // SelectPath runs after filling_ is cleared, so the change handler updates selected_. If there
  // was no selection or the path is gone, selected_ follows whatever item is now current.
  if (selectedPath.empty() || !SelectPath(selectedPath)) {
    selected_ = FindNodeForTreeItem(Document().Tree(), tree_->currentItem());
  }
}

void CKestrelView::UpdateNodeItem(NXdaten* node) {
  if (!node) return;
  // Items not made yet show the node's label when they are.
  QTreeWidgetItem* item = FindItemForNodePath(*tree_, node->GetPath(), false);
  if (item) ShowNodeItem(*item, *node);
}

NXdaten* CKestrelView::SelectedNode() const { return AsNode(selected_); }

bool CKestrelView::SelectPath(const std::string& path) {
  // Node paths walk by component; an attribute path ends in ":name" and
  // selects the matching "#name" line below its node.
  const std::size_t colon = path.find(':');
  // Without a colon, substr(0, npos) is the whole path. For "P:units", the item for P is found,
  // then its child "#units".
  QTreeWidgetItem* item = FindItemForNodePath(*tree_, path.substr(0, colon));
  if (item && colon != std::string::npos) item = FindChildItem(item, "#" + path.substr(colon + 1));
  if (!item) return false;
  tree_->setCurrentItem(item);
  tree_->scrollToItem(item);
  return true;
}

void CKestrelView::OnCurrentItemChanged(QTreeWidgetItem* current) {
  if (filling_) return;
  selected_ = FindNodeForTreeItem(Document().Tree(), current);
}

void CKestrelView::ExpandAll() {
  tree_->setUpdatesEnabled(false);
  // The column is fitted to its contents once at the end, not after every
  // item opened (which measures every item shown each time).
  QHeaderView* header = tree_->header();
  header->setSectionResizeMode(QHeaderView::Interactive);
  // itemBelow reaches children only once their parent is expanded, so opening items during this
  // walk reaches every level.
  for (QTreeWidgetItem* item = tree_->topLevelItem(0); item; item = tree_->itemBelow(item)) item->setExpanded(true);
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree_->setUpdatesEnabled(true);
  // The current item is scrolled back into view after the tree has grown.
  if (QTreeWidgetItem* current = tree_->currentItem()) tree_->scrollToItem(current);
}

void CKestrelView::CollapseAll() {
  tree_->setUpdatesEnabled(false);
  // A collapsed item hides its children from itemBelow, so deeper items keep their own expanded
  // state.
  for (QTreeWidgetItem* item = tree_->topLevelItem(0); item; item = tree_->itemBelow(item)) item->setExpanded(false);
  tree_->setUpdatesEnabled(true);
}

void CKestrelView::ShowContextMenu(const QPoint& at) {
  QMenu menu(this);
  struct Entry {
    const char* text;
    int id;
  };
  // Entries with a null text become separators.
  const Entry entries[] = {{"Data List View", cmd::kViewCreate8}, {"Editbox", cmd::kEditbox},
                           {nullptr, 0},
                           {"Expand All", cmd::kExpandAll},    {"Collapse All", cmd::kCollapseAll},
                           {nullptr, 0},
                           {"Refresh", cmd::kRefresh}};
  for (const Entry& entry : entries) {
    if (!entry.text) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromUtf8(entry.text));
    bool enabled = false;
    bool checked = false;
    // Each action's enabled state is asked for when the menu opens, and triggering the action runs
    // OnCommand with the same id.
    UpdateCommand(entry.id, enabled, checked);
    action->setEnabled(enabled);
    const int id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  }
  // The request position is in viewport coordinates and is mapped to global ones. exec blocks
  // until the menu closes.
  menu.exec(tree_->viewport()->mapToGlobal(at));
}

void CKestrelView::ShowMessageText(const QString& text) { ShowMessageBox(text.toStdString()); }

}  // namespace kestrel
