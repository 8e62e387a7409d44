#pragma once
// The instrument editor "NXinstrument2" (dialog 302): builds "My Instrument",
// the NeXus structure of one instrument's data files with the source of every
// item, from experiment-type definitions, the NeXus standard classes, the
// control system's lists (resources) and attribute definitions.
//
// Trees: the general instrument definition (400), the standard class chosen
// in 401 (403), the resources (416) and the attributes (427); the experiment
// types in the list 405. Selecting an item shows its node in the fields
// (name 418, source 415, type 413, dimension 414, compress 461, voluntary
// 458, comment 406, description 407, experiment types 434, tree 456); the
// buttons act on the shown node or on the selected item of the general
// definition.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "instrument/InstrumentEditor.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrel {

class CNXinstrument2Dlg : public QDialog {
  Q_OBJECT
 public:
  enum Tree { kGeneral = 400, kClass = 403, kResource = 416, kAttribute = 427 };

  // Opens the editor: scans and loads the folders of `paths`, reads My
  // Instrument (with the "Def" keywords when `keywordDef`) and shows the
  // general definition.
  CNXinstrument2Dlg(const InstrumentPaths& paths, bool keywordDef, QWidget* parent = nullptr);
  ~CNXinstrument2Dlg() override;

  InstrumentEditor& Editor() { return *editor_; }
  // The shown node and the tree it came from (null when nothing is shown).
  DefinitionNode* Shown() const { return shown_; }
  Tree ShownTree() const { return shownTree_; }
  DefinitionNode* SelectedGeneral() const { return selected_[0]; }

 private:
  // ---- building ----
  void BuildControls();
  void FillTypeList();
  void FillClassCombo();
  void FillTrees();
  void ShowClass(const QString& name);

  // ---- showing ----
  void OnSelect(Tree tree, QTreeWidgetItem* item);
  void ShowNode(DefinitionNode* node, Tree tree);
  QTreeWidget* TreeWidget(Tree tree) const;
  DefinitionNode*& Selected(Tree tree);
  void SelectItem(Tree tree, DefinitionNode* node);

  // Runs `change` (by default: My Instrument from the general definition and
  // the general definition rebuilt) with the trees emptied, then fills them
  // again and selects the items of the same paths as before; the shown node
  // becomes the selected node of its tree.
  void RefreshEditor(const std::function<void()>& change = {});
  // The names of the experiment types selected in the list.
  std::vector<std::string> SelectedTypes() const;

  // ---- commands ----
  void OnApply();
  void OnApplySource();
  void OnTypeChosen();
  void OnCompressChosen();
  void OnUseClass();
  void OnNewBranch();
  void OnDelete();
  void OnUseIt();
  void OnUseOnlyWith();
  void OnDeleteTypes();
  void OnAddVestalAxis();
  void OnUseAttribute();
  void OnCreateXml(int mask);
  void OnViewTypes();
  void OnViewMyInstrument();
  void OnSettings();
  void OnAbout();
  void OnCheckIt();
  void OnSaveMyInstrument();
  void OnSaveAll();
  void OnSpecialSave();
  void ShowSkipped(const std::vector<std::string>& skipped);

  std::unique_ptr<InstrumentEditor> editor_;
  DefinitionNode* selected_[4] = {};  // general, class, resource, attribute
  DefinitionNode* shown_ = nullptr;
  Tree shownTree_ = kGeneral;
  bool showing_ = false;  // the fields are being filled, not edited

  QTreeWidget* general_;       // 400
  QTreeWidget* types_;         // 405
  QComboBox* classes_;         // 401
  QTreeWidget* classTree_;     // 403
  QTreeWidget* resources_;     // 416
  QTreeWidget* attributes_;    // 427
  QLineEdit* name_;            // 418
  QLineEdit* resource_;        // 415
  QComboBox* type_;            // 413
  QLineEdit* dimension_;       // 414
  QComboBox* compress_;        // 461
  QCheckBox* voluntary_;       // 458
  QLineEdit* comment_;         // 406
  QPlainTextEdit* description_;  // 407
  QLineEdit* experimentTypes_;   // 434
  QLineEdit* treeName_;          // 456
};

}  // namespace kestrel
