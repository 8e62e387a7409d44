#pragma once
// CKestrelView: the tree view, the first view of every document. It shows the
// whole data tree with values and load states, keeps the selected node and
// opens the other views from it.

#include <QString>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "views/CViewPlus.h"

class QPrinter;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrel {

class NXdaten;
class PowderParameter;

namespace cmd {
// Not in the menus; the tree's context menu offers them.
inline constexpr int kExpandAll = 32892;
inline constexpr int kCollapseAll = 32893;
}  // namespace cmd

// The frame operations' choices ("Array Copy"): frames of the selected array
// count from 1, frames of the source array from 0.
struct FrameCopyChoice {
  int targetFrame = 0;
  std::string sourcePath;
  int sourceFrame = 0;
};

class CKestrelView : public CViewPlus {
  Q_OBJECT
 public:
  CKestrelView(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CKestrelView() override;

  const char* ViewClassName() const override { return "CKestrelView"; }
  // Hints 1 and 127 rebuild the tree; 16 with a node renews that node's line.
  void OnUpdate(int hint, NXattribute* node) override;
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;

  // Rebuilds all items (placeholders until the tree is complete). The item of
  // the node selected before is selected again when it still has one.
  void FillTree();
  // Gives the node's item its current label; other items stay as they are.
  void UpdateNodeItem(NXdaten* node);

  QTreeWidget* Tree() const { return tree_; }
  // The record behind the selected item: node, attribute or null.
  NXattribute* SelectedRecord() const { return selected_; }
  // The selected node; null when nothing or an attribute is selected.
  NXdaten* SelectedNode() const;
  // Selects the item of a node path (as TreeItemPath gives it); false when
  // there is no such item.
  bool SelectPath(const std::string& path);

  void ExpandAll();
  void CollapseAll();

  // Printing the hierarchy as it is shown (expanded items only): header with
  // the document title, "Page %d/%d" footer. Returns the number of pages.
  int PrintTree(QPrinter& printer);
  // Pages for a number of shown lines when a page holds `pageLines` lines
  // (eight of them go to margins, header and footer).
  static int PageCount(int visibleLines, int pageLines);
  // The lines printing uses: the texts of the shown items, indented by depth.
  std::vector<std::pair<int, QString>> VisibleLines() const;

 protected:
  // The dialogs of the commands; tests replace them. True on OK.
  virtual bool AskValues(NXdaten& node, std::vector<double>& values);
  virtual bool AskFrameCopy(NXdaten& node, bool withSource, FrameCopyChoice& choice);
  // Messages to the user.
  virtual void ShowMessageText(const QString& text);
  // "Powder Diffraction ...": the powder parameter dialog for the document,
  // whose "Multi" runs `multi`; true on OK (the values are then written).
  virtual bool AskPowderParameters(PowderParameter& values, const std::function<void()>& multi);
  // The merge chooser of "Multi" with the heading, offering the tree views
  // of the other documents; the views chosen.
  virtual std::vector<CViewPlus*> ChooseMergeViews(const QString& heading);

 private:
  void OnCurrentItemChanged(QTreeWidgetItem* current);
  void ShowContextMenu(const QPoint& at);

  // Commands (CKestrelViewCommands.cpp).
  bool IsCommandEnabled(int id) const;
  void OpenDataList(NXdaten& node);
  void OpenColorView(NXdaten& node);
  void OpenView2D(NXdaten& node);
  void OpenAllDetectorView(const char* title, int mode);
  void OpenPowderDirect();
  void OpenPowderDialog();
  void EditValues(NXdaten& node);
  void FrameOperation(NXdaten& node, bool copy);
  bool WaitForData(NXdaten& node);
  // Tells why a dataset that was known as unreadable before it was asked
  // for cannot be listed (a broken link), once per dataset; datasets whose
  // load was asked for here are told by the loader. True when the node is
  // such a dataset.
  bool TellKnownFailure(NXdaten& node);

  // Printing (CKestrelViewPrint.cpp).
  void PrintPreview();
  void PrintWithDialog();
  void CopyHierarchyImage(const std::vector<std::pair<int, QString>>& lines);

  QTreeWidget* tree_ = nullptr;
  NXattribute* selected_ = nullptr;
  bool filling_ = false;
  std::set<const NXdaten*> askedFor_;  // datasets Data List View was asked for
};

}  // namespace kestrel
