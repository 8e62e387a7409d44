// The instrument editor's commands: each reads the controls it needs, changes
// the shown node or the selected item of the general definition, and
// refreshes the editor where the structure changed.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTreeWidget>

#include "support/FormatText.h"
#include "support/Hooks.h"
#include "document/settings/AppOptions.h"
#include "dialogs/AppOptionsDlg.h"
#include "dialogs/CAboutDlg.h"
#include "instrument/CNXinstrument2Dlg.h"
#include "instrument/CreateXML.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionTrees.h"
#include "instrument/MyInstDlg.h"
#include "instrument/SpecialSaveFormat.h"
#include "instrument/TextDialog.h"

namespace kestrel {

// Only the name is taken from the name field. A source is written only when the source field is
// empty, and then it is the empty marker; a typed source is applied by OnApplySource to the
// selected general item instead.
void CNXinstrument2Dlg::OnApply() {
  if (!shown_) return;
  shown_->name = name_->text().toStdString();
  if (resource_->text().isEmpty()) shown_->source = defsource::kEmpty;
  RefreshEditor();
}

// The source field goes to the selected item of the general definition, whichever node is shown.
void CNXinstrument2Dlg::OnApplySource() {
  if (!SelectedGeneral()) return;
  SelectedGeneral()->source = resource_->text().toStdString();
  RefreshEditor();
}

void CNXinstrument2Dlg::OnTypeChosen() {
  if (!shown_) return;
  shown_->type = type_->currentText().toStdString();
  // Groups keep their source when the field is empty; any other type gets the empty marker.
  if (resource_->text().isEmpty() && !shown_->IsGroup()) shown_->source = defsource::kEmpty;
  RefreshEditor();
}

void CNXinstrument2Dlg::OnCompressChosen() {
  if (!shown_) return;
  shown_->compress = compress_->currentText().toStdString();
  RefreshEditor();
}

// Turns the selected general item into a group of the class chosen in the combo. It gets the
// empty-source marker only if it had no source yet.
void CNXinstrument2Dlg::OnUseClass() {
  DefinitionNode* node = SelectedGeneral();
  if (!node) return;
  node->className = classes_->currentText().toStdString();
  node->type = defclass::kGroupType;
  if (node->source.empty()) node->source = defsource::kEmpty;
  RefreshEditor();
}

// A child named after the name field is added under the shown node. In the resource tree it
// becomes a group of class kVestal; in the attribute tree it only gets standard 0.
void CNXinstrument2Dlg::OnNewBranch() {
  if (!shown_) return;
  DefinitionNode* child = AddEmptyChild(*shown_, name_->text().toStdString());
  if (shownTree_ == kResource) {
    child->className = defclass::kVestal;
    child->type = defclass::kGroupType;
    child->standard = 0;
  } else if (shownTree_ == kAttribute) {
    child->standard = 0;
  }
  // The new child is made both the selected and the shown node before the refresh, so the refresh
  // reselects it by its path and shows it.
  Selected(shownTree_) = child;
  shown_ = child;
  RefreshEditor();
}

void CNXinstrument2Dlg::OnDelete() {
  if (!shown_) return;
  // Once removed, the node no longer belongs to its tree. The selection and the shown node are
  // cleared so that neither points at it during RefreshEditor.
  RemoveNode(shown_);
  Selected(shownTree_) = nullptr;
  shown_ = nullptr;
  RefreshEditor();
}

void CNXinstrument2Dlg::OnUseIt() {
  // The general definition rebuilt with these types; My Instrument stays.
  RefreshEditor([this] { editor_->UseExperimentTypes(SelectedTypes()); });
}

void CNXinstrument2Dlg::OnUseOnlyWith() {
  if (!SelectedGeneral()) return;
  InstrumentEditor::UseOnlyWith(*SelectedGeneral(), SelectedTypes());
  // No refresh follows, so the experiment-types field is updated by hand, and only when it shows
  // that same node.
  if (shown_ == SelectedGeneral()) experimentTypes_->setText(QString::fromStdString(shown_->experimentTypes));
}

void CNXinstrument2Dlg::OnDeleteTypes() {
  if (!SelectedGeneral()) return;
  SelectedGeneral()->experimentTypes.clear();
  if (shown_ == SelectedGeneral()) experimentTypes_->clear();
}

void CNXinstrument2Dlg::OnAddVestalAxis() {
  // Nothing changes on screen unless the editor reports that an axis was added.
  if (!SelectedGeneral() || !editor_->AddVestalAxis(*SelectedGeneral())) return;
  RefreshEditor();
}

void CNXinstrument2Dlg::OnUseAttribute() {
  DefinitionNode* attribute = Selected(kAttribute);
  if (!SelectedGeneral() || !attribute) return;
  DefinitionNode* added = editor_->UseAttribute(*SelectedGeneral(), *attribute);
  if (!added) return;
  // The added node becomes the general selection, so the refresh reselects it by path.
  Selected(kGeneral) = added;
  RefreshEditor();
}

void CNXinstrument2Dlg::OnCreateXml(int mask) {
  const InstrumentPaths& paths = editor_->Paths();
  // A mask of 1 opens the dialog on the resources folder; any other mask opens it on the
  // attributes folder.
  CreateXML dialog(mask, QString::fromStdString(mask == 1 ? paths.resources : paths.attributes), this);
  // Cancel, or an OK that wrote nothing (Written() empty), leaves the lists untouched.
  if (dialog.exec() != QDialog::Accepted || dialog.Written().isEmpty()) return;
  // The new file joins its list.
  RefreshEditor([this, mask] {
    if (mask == 1)
      editor_->RescanResources();
    else
      editor_->RescanAttributes();
    // The custom change replaces the default one, so the editor's own Refresh has to be called
    // here explicitly.
    editor_->Refresh();
  });
}

void CNXinstrument2Dlg::OnViewTypes() {
  // One modal viewer opens per selected type, one after another. Types that are not found, or that
  // have no root, are skipped.
  for (const std::string& name : SelectedTypes()) {
    const DefinitionFile* entry = editor_->ExperimentTypes().Find(name);
    if (!entry || !entry->root) continue;
    MyInstDlg viewer(entry->root.get(), this);
    viewer.setWindowTitle(QString::fromStdString(name));
    viewer.exec();
  }
}

void CNXinstrument2Dlg::OnViewMyInstrument() {
  MyInstDlg viewer(&editor_->MyInstrument(), this);
  viewer.exec();
}

void CNXinstrument2Dlg::OnSettings() {
  const InstrumentPaths& paths = editor_->Paths();
  AppOptions options;
  options.instrumentFile = paths.instrumentFile;
  options.instrumentPath = paths.standardPath;
  options.classDirectory = paths.classes;
  options.attributeDirectory = paths.attributes;
  options.applicationDirectory = paths.instruments;
  options.resourceDirectory = paths.resources;
  CSettingsDlg dialog(options, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The edited options go back into the editor's paths. The trees are not refreshed here; only the
  // title is updated afterwards.
  editor_->SetPaths(InstrumentPaths{options.classDirectory, options.applicationDirectory, options.attributeDirectory,
                                    options.resourceDirectory, options.instrumentFile, options.instrumentPath});
  setWindowTitle(QStringLiteral("NXinstrument - %1").arg(QString::fromStdString(editor_->MyInstrumentFile())));
}

void CNXinstrument2Dlg::OnAbout() {
  CAboutDlg dialog(this);
  dialog.exec();
}

void CNXinstrument2Dlg::OnCheckIt() {
  TextDialog dialog(editor_->CheckReport(), this);
  // Any result other than kGoto just closes the report.
  if (dialog.exec() != TextDialog::kGoto) return;
  const std::string path = dialog.Path();
  if (dialog.InSources()) {
    DefinitionNode* node = InstrumentEditor::FindInList(editor_->Resources(), path);
    if (!node) return;
    SelectItem(kResource, node);
    shown_ = node;
    shownTree_ = kResource;
  } else {
    // A general-definition path is followed only if it also exists in the content; the node is
    // then looked up again in the general definition itself.
    if (!FindNodeByPath(editor_->Content(), path)) return;
    DefinitionNode* node = FindNodeByPath(&editor_->General(), path);
    if (!node) return;
    SelectItem(kGeneral, node);
    shown_ = node;
    shownTree_ = kGeneral;
  }
  // shown_ and shownTree_ are set before the refresh, so the jump target ends up selected and
  // shown in its tree.
  RefreshEditor();
}

void CNXinstrument2Dlg::ShowSkipped(const std::vector<std::string>& skipped) {
  if (skipped.empty()) return;
  std::string names;
  // Each skipped definition goes on its own line after the message.
  for (const std::string& name : skipped) names += "\n" + name;
  ShowMessage("These definitions were not written back, because they could not be read completely:" + names);
}

void CNXinstrument2Dlg::OnSaveMyInstrument() {
  RefreshEditor([this] { editor_->SaveMyInstrument(); });
}

void CNXinstrument2Dlg::OnSaveAll() {
  std::vector<std::string> skipped;
  // skipped is captured by reference and filled inside the change, so it is read only after
  // RefreshEditor has run it.
  RefreshEditor([this, &skipped] { editor_->SaveAll(&skipped); });
  ShowSkipped(skipped);
}

void CNXinstrument2Dlg::OnSpecialSave() {
  SpecialSaveFormat format(this);
  if (format.exec() != QDialog::Accepted) return;
  SpecialSaveOptions options = format.Options();
  // Without Save As, options.path keeps whatever the format dialog set. The file filter follows
  // useNxdl: NXDL files or plain XML.
  if (format.SaveAs()) {
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save as"), QString::fromStdString(editor_->MyInstrumentFile()),
        options.useNxdl ? QStringLiteral("NXDL (*.nxdl.xml);;All Files (*)") : QStringLiteral("XML (*.xml);;All Files (*)"));
    if (file.isEmpty()) return;
    options.path = file.toStdString();
  }
  std::vector<std::string> skipped;
  RefreshEditor([this, &options, &skipped] { editor_->SpecialSave(options, &skipped); });
  ShowSkipped(skipped);
}

}  // namespace kestrel
