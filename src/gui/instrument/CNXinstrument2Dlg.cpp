/*
 * Edits instrument definitions through an InstrumentEditor opened on the given paths. Four tree
 * widgets show its general definition, the class chosen in the combo, its resources and its
 * attributes, and a list shows the experiment types. Choosing a tree item goes through OnSelect to
 * ShowNode, which fills the middle fields and makes that node shown_; user edits of comment,
 * dimension, description and the voluntary box write straight into shown_. Tree items refer to the
 * editor's nodes, so editor changes go through RefreshEditor, which drops every pointer, refills
 * the trees and reselects by path. Signal blockers and showing_ keep code-driven filling from
 * writing back.
 */
#include "instrument/CNXinstrument2Dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "support/Hooks.h"
#include "dialogs/DialogControls.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionTrees.h"

namespace kestrel {
namespace {

// The storage types the instrument's files are written with, then the other
// types of NXDL (NX_FLOAT32 and the like are written to NXDL as NX_FLOAT, ...).
const char* const kTypes[] = {"NX_CHAR",      "NX_FLOAT",     "NX_FLOAT32", "NX_FLOAT64",        "NX_INT",
                              "NX_INT32",     "NX_INT16",     "NX_BOOLEAN", "ISO8601",           "DIR",
                              "NX_UINT",      "NX_POSINT",    "NX_NUMBER",  "NX_DATE_TIME",      "NX_BINARY",
                              "NX_CHAR_OR_NUMBER", "NX_COMPLEX"};
// Offered in this order in the Compress combo; a node's compress text outside this list leaves the
// combo without a selection.
const char* const kCompressions[] = {"NX_COMP_LZW", "NX_COMP_HUF", "NX_COMP_RLE", "NX_COMP_NONE", "REVERSE"};

// Problems beyond this many are counted, not listed.
constexpr std::size_t kListedProblems = 20;

// A headerless single-selection tree; BuildControls passes Tree enum values as its id.
QTreeWidget* NewTree(QWidget* parent, int id) {
  auto* tree = WithId(new QTreeWidget(parent), id);
  tree->setHeaderHidden(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setMinimumWidth(220);
  return tree;
}

QPushButton* Button(QWidget* parent, const char* text, int id) {
  return WithId(new QPushButton(QString::fromUtf8(text), parent), id);
}

// The caption of the read-only Tree field; a value outside the enum gives an empty string.
QString TreeName(CNXinstrument2Dlg::Tree tree) {
  switch (tree) {
    case CNXinstrument2Dlg::kGeneral:
      return QStringLiteral("General Instrument");
    case CNXinstrument2Dlg::kClass:
      return QStringLiteral("BaseClasses");
    case CNXinstrument2Dlg::kResource:
      return QStringLiteral("Resource");
    case CNXinstrument2Dlg::kAttribute:
      return QStringLiteral("Attribute");
  }
  return {};
}

// The slot of a tree in selected_ and in RefreshEditor's path array; every value other than the
// first three lands in slot 3.
int Index(CNXinstrument2Dlg::Tree tree) {
  switch (tree) {
    case CNXinstrument2Dlg::kGeneral:
      return 0;
    case CNXinstrument2Dlg::kClass:
      return 1;
    case CNXinstrument2Dlg::kResource:
      return 2;
    default:
      return 3;
  }
}

// findText returns -1 for text not in the list, which leaves the combo with no current item, e.g.
// for an empty compress value.
void SetComboText(QComboBox* combo, const std::string& text) {
  combo->setCurrentIndex(combo->findText(QString::fromStdString(text)));
}

}  // namespace

CNXinstrument2Dlg::CNXinstrument2Dlg(const InstrumentPaths& paths, bool keywordDef, QWidget* parent)
    : QDialog(parent), editor_(std::make_unique<InstrumentEditor>()) {
  setObjectName(QStringLiteral("Dialog302"));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  editor_->Open(paths, keywordDef);
  QApplication::restoreOverrideCursor();
  setWindowTitle(QStringLiteral("NXinstrument - %1").arg(QString::fromStdString(editor_->MyInstrumentFile())));
  // The controls must exist before the Fill calls, which write into them.
  BuildControls();
  FillTypeList();
  FillClassCombo();
  FillTrees();
  const std::vector<std::string>& problems = editor_->LoadProblems();
  // When NoDefinitionFolders holds, the load problems are not listed at all.
  if (NoDefinitionFolders(editor_->Paths())) {
    // A fresh installation: one explanation instead of a warning per folder.
    ShowMessage(kNoDefinitionFoldersMessage);
  } else if (!problems.empty()) {
    // Example: 25 problems give the count line, the first 20 problems and a final line of three
    // dots.
    std::string text = std::to_string(problems.size()) + " definition files could not be read completely:";
    for (std::size_t i = 0; i < problems.size() && i < kListedProblems; ++i) text += "\n" + problems[i];
    if (problems.size() > kListedProblems) text += "\n...";
    ShowMessage(text);
  }
  // Build notes get a separate message with the same cap of kListedProblems lines, even on a fresh
  // installation.
  const std::vector<std::string>& notes = editor_->BuildNotes();
  if (!notes.empty()) {
    std::string text = "Standard classes not expanded in the general instrument definition:";
    for (std::size_t i = 0; i < notes.size() && i < kListedProblems; ++i) text += "\n" + notes[i];
    if (notes.size() > kListedProblems) text += "\n...";
    ShowMessage(text);
  }
}

// Defaulted here, where InstrumentEditor is a complete type, so the unique_ptr can destroy it.
CNXinstrument2Dlg::~CNXinstrument2Dlg() = default;

void CNXinstrument2Dlg::BuildControls() {
  general_ = NewTree(this, kGeneral);
  general_->setIconSize(QSize(16, 16));
  // Two columns, name and path, with extended selection so that SelectedTypes can return several
  // names.
  types_ = WithId(new QTreeWidget(this), 405);
  types_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Path")});
  types_->setRootIsDecorated(false);
  types_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  types_->header()->resizeSection(0, 150);
  types_->header()->resizeSection(1, 90);
  classes_ = WithId(new QComboBox(this), 401);
  classTree_ = NewTree(this, kClass);
  resources_ = NewTree(this, kResource);
  attributes_ = NewTree(this, kAttribute);

  name_ = WithId(new QLineEdit(this), 418);
  resource_ = WithId(new QLineEdit(this), 415);
  type_ = WithId(new QComboBox(this), 413);
  for (const char* t : kTypes) type_->addItem(QString::fromLatin1(t));
  dimension_ = WithId(new QLineEdit(this), 414);
  compress_ = WithId(new QComboBox(this), 461);
  for (const char* c : kCompressions) compress_->addItem(QString::fromLatin1(c));
  voluntary_ = WithId(new QCheckBox(QStringLiteral("Voluntary"), this), 458);
  voluntary_->setEnabled(false);
  comment_ = WithId(new QLineEdit(this), 406);
  description_ = WithId(new QPlainTextEdit(this), 407);
  description_->setMinimumHeight(90);
  experimentTypes_ = WithId(new QLineEdit(this), 434);
  // Experiment types and tree name are shown, never edited.
  experimentTypes_->setReadOnly(true);
  treeName_ = WithId(new QLineEdit(this), 456);
  treeName_->setReadOnly(true);

  // The fields.
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("Name"), name_);
  fields->addRow(QStringLiteral("Resource"), resource_);
  fields->addRow(QStringLiteral("Type"), type_);
  fields->addRow(QStringLiteral("Dimension"), dimension_);
  fields->addRow(QStringLiteral("Compress"), compress_);
  fields->addRow(QString(), voluntary_);
  fields->addRow(QStringLiteral("Comment"), comment_);
  fields->addRow(QStringLiteral("Description"), description_);
  fields->addRow(QStringLiteral("Experiment types"), experimentTypes_);
  fields->addRow(QStringLiteral("Tree"), treeName_);

  // Buttons, each wired to its command.
  auto* apply = Button(this, "Apply", 421);
  auto* applySource = Button(this, "<- Apply", 435);
  auto* newBranch = Button(this, "New Branch", 420);
  auto* remove = Button(this, "Delete", 419);
  auto* newResource = Button(this, "New Resource", 426);
  // This button only sets the Resource field's text; it changes no node by itself.
  auto* none = Button(this, "$none", 457);
  auto* vestalAxis = Button(this, "<- Add Vestal Axis", 409);
  auto* use = Button(this, "<- Use", 429);
  auto* newAttribute = Button(this, "New Attribute XML ->", 430);
  auto* useIt = Button(this, "<- Use it", 432);
  auto* useOnlyWith = Button(this, "<- Use only with", 433);
  auto* deleteTypes = Button(this, "Del", 455);
  auto* useClass = Button(this, "Use Class", 447);
  auto* save = Button(this, "Save My Instrument", 408);
  auto* check = Button(this, "Check It", 462);
  auto* view = Button(this, "View My Instrument", 448);
  auto* specialSave = Button(this, "Special Save", 1380);
  auto* about = Button(this, "About", 1158);
  auto* settings = Button(this, "Settings", 404);
  auto* saveAll = Button(this, "Save all", 446);
  auto* reset = Button(this, "Reset", 2);
  reset->setEnabled(false);
  auto* exit = Button(this, "Exit", 1);

  connect(apply, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnApply);
  connect(applySource, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnApplySource);
  connect(newBranch, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnNewBranch);
  connect(remove, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnDelete);
  // New Resource and New Attribute share OnCreateXml, told apart by 1 and 2.
  connect(newResource, &QPushButton::clicked, this, [this] { OnCreateXml(1); });
  connect(none, &QPushButton::clicked, this, [this] { resource_->setText(QStringLiteral("$none")); });
  connect(vestalAxis, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnAddVestalAxis);
  connect(use, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnUseAttribute);
  connect(newAttribute, &QPushButton::clicked, this, [this] { OnCreateXml(2); });
  connect(useIt, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnUseIt);
  connect(useOnlyWith, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnUseOnlyWith);
  connect(deleteTypes, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnDeleteTypes);
  connect(useClass, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnUseClass);
  connect(save, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnSaveMyInstrument);
  connect(check, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnCheckIt);
  connect(view, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnViewMyInstrument);
  connect(specialSave, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnSpecialSave);
  connect(about, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnAbout);
  connect(settings, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnSettings);
  connect(saveAll, &QPushButton::clicked, this, &CNXinstrument2Dlg::OnSaveAll);
  connect(exit, &QPushButton::clicked, this, &QDialog::accept);

  // Selections and edits.
  const std::pair<QTreeWidget*, Tree> trees[] = {
      {general_, kGeneral}, {classTree_, kClass}, {resources_, kResource}, {attributes_, kAttribute}};
  // The binding is copied into tree because a lambda cannot capture a structured binding before
  // C++20.
  for (const auto& [widget, id] : trees) {
    const Tree tree = id;
    connect(widget, &QTreeWidget::currentItemChanged, this,
            [this, tree](QTreeWidgetItem* item) { OnSelect(tree, item); });
  }
  connect(types_, &QTreeWidget::itemDoubleClicked, this, &CNXinstrument2Dlg::OnViewTypes);
  // activated fires only on a user choice, so the setCurrentIndex in ShowNode does not switch the
  // class tree.
  connect(classes_, &QComboBox::activated, this, [this] { ShowClass(classes_->currentText()); });
  connect(type_, &QComboBox::activated, this, &CNXinstrument2Dlg::OnTypeChosen);
  connect(compress_, &QComboBox::activated, this, &CNXinstrument2Dlg::OnCompressChosen);
  // textEdited fires only on typing, so the setText calls of ShowNode cannot write back; the
  // description and voluntary handlers check showing_ because textChanged and toggled also fire on
  // programmatic changes.
  connect(comment_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (shown_) shown_->comment = text.toStdString();
  });
  connect(dimension_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (shown_) shown_->dimensions = text.toStdString();
  });
  connect(description_, &QPlainTextEdit::textChanged, this, [this] {
    if (shown_ && !showing_) shown_->doc = description_->toPlainText().toStdString();
  });
  connect(voluntary_, &QCheckBox::toggled, this, [this](bool on) {
    if (shown_ && !showing_) shown_->standard = on ? 1 : 0;
  });

  // Layout: the general definition on the left, the fields and commands in
  // the middle, the lists and other trees on the right.
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("General Instrument Definition"), this));
  left->addWidget(general_, 1);
  auto* middle = new QVBoxLayout;
  middle->addLayout(fields);
  auto* commands = new QGridLayout;
  // Seven rows of three commands; Exit sits apart at the bottom right.
  QPushButton* grid[][3] = {{apply, applySource, none},      {newBranch, remove, useClass},
                            {vestalAxis, use, newResource},  {useIt, useOnlyWith, deleteTypes},
                            {newAttribute, view, check},     {save, saveAll, specialSave},
                            {settings, about, reset}};
  for (int row = 0; row < 7; ++row)
    for (int column = 0; column < 3; ++column) commands->addWidget(grid[row][column], row, column);
  middle->addLayout(commands);
  middle->addStretch(1);
  middle->addWidget(exit, 0, Qt::AlignRight);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Standard Instrument Definitions"), this));
  right->addWidget(types_, 1);
  right->addWidget(classes_);
  right->addWidget(classTree_, 2);
  right->addWidget(new QLabel(QStringLiteral("Resource"), this));
  right->addWidget(resources_, 2);
  right->addWidget(new QLabel(QStringLiteral("Attribute"), this));
  right->addWidget(attributes_, 2);
  // The stretch factors 3:2:2 give the general tree the widest column.
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 3);
  layout->addLayout(middle, 2);
  layout->addLayout(right, 2);
  resize(1280, 860);
}

void CNXinstrument2Dlg::FillTypeList() {
  types_->clear();
  for (const auto& entry : editor_->ExperimentTypes().Entries()) {
    auto* item = new QTreeWidgetItem(types_);
    item->setText(0, QString::fromStdString(entry->name));
    item->setText(1, QString::fromStdString(entry->path));
  }
}

void CNXinstrument2Dlg::FillClassCombo() {
  classes_->clear();
  for (const std::string& name : editor_->Classes().Names()) classes_->addItem(QString::fromStdString(name));
  classes_->addItem(QStringLiteral("Attribute"));
}

void CNXinstrument2Dlg::FillTrees() {
  // Blocked so that clearing and refilling emit no currentItemChanged, which would reach OnSelect
  // with items being removed.
  const QSignalBlocker a(general_), b(resources_), c(attributes_);
  general_->clear();
  resources_->clear();
  attributes_->clear();
  FillDefinitionTree(general_, nullptr, &editor_->General());
  // expandToDepth(1) opens the top two levels.
  general_->expandToDepth(1);
  for (const auto& entry : editor_->Resources().Entries()) DisplayTree(resources_, nullptr, entry->Content(), false);
  for (const auto& entry : editor_->Attributes().Entries()) DisplayTree(attributes_, nullptr, entry->Content(), true);
}

void CNXinstrument2Dlg::ShowClass(const QString& name) {
  // Clearing removes the items the class selection pointed to, so the class slot of selected_ is
  // reset, and shown_ too when it came from this tree, so field edits stop writing to it.
  const QSignalBlocker block(classTree_);
  classTree_->clear();
  selected_[Index(kClass)] = nullptr;
  if (shownTree_ == kClass) shown_ = nullptr;
  // An unknown name leaves the class tree empty.
  if (const DefinitionFile* entry = editor_->Classes().Find(name.toStdString()))
    DisplayTree(classTree_, nullptr, entry->Content(), false);
  classTree_->expandToDepth(0);
}

QTreeWidget* CNXinstrument2Dlg::TreeWidget(Tree tree) const {
  switch (tree) {
    case kGeneral:
      return general_;
    case kClass:
      return classTree_;
    case kResource:
      return resources_;
    default:
      return attributes_;
  }
}

// Returns the slot by reference, so callers assign through it.
DefinitionNode*& CNXinstrument2Dlg::Selected(Tree tree) { return selected_[Index(tree)]; }

// A null item (selection cleared) empties the slot but keeps the fields on the last shown node.
void CNXinstrument2Dlg::OnSelect(Tree tree, QTreeWidgetItem* item) {
  DefinitionNode* node = NodeOf(item);
  Selected(tree) = node;
  if (node) ShowNode(node, tree);
}

// Code-driven selection: the blocker keeps OnSelect from running, and a node with no item in the
// widget clears both the current item and the slot.
void CNXinstrument2Dlg::SelectItem(Tree tree, DefinitionNode* node) {
  QTreeWidget* widget = TreeWidget(tree);
  QTreeWidgetItem* item = ItemOf(widget, node);
  const QSignalBlocker block(widget);
  widget->setCurrentItem(item);
  if (item) widget->scrollToItem(item);
  Selected(tree) = item ? node : nullptr;
}

void CNXinstrument2Dlg::ShowNode(DefinitionNode* node, Tree tree) {
  // shown_ is set first, so even the null case leaves field edits with no target.
  shown_ = node;
  shownTree_ = tree;
  showing_ = true;
  const QSignalBlocker a(type_), b(compress_), c(classes_), d(description_), e(voluntary_);
  if (!node) {
    for (QLineEdit* edit : {name_, resource_, dimension_, comment_, experimentTypes_, treeName_}) edit->clear();
    description_->clear();
    type_->setCurrentIndex(-1);
    compress_->setCurrentIndex(-1);
    voluntary_->setChecked(false);
    showing_ = false;
    return;
  }
  // For a resource the field shows the node path from its first $ on: a path x/$y/z shows $y/z,
  // and a path without $ shows nothing.
  if (tree == kResource) {
    const std::string path = NodePath(*node);
    const std::size_t dollar = path.find('$');
    resource_->setText(dollar == std::string::npos ? QString() : QString::fromStdString(path.substr(dollar)));
  } else {
    resource_->setText(QString::fromStdString(node->source));
  }
  // A type of the file that the list does not offer yet joins it.
  if (!node->type.empty() && type_->findText(QString::fromStdString(node->type)) < 0)
    type_->addItem(QString::fromStdString(node->type));
  SetComboText(type_, node->type);
  dimension_->setText(QString::fromStdString(node->dimensions));
  description_->setPlainText(QString::fromStdString(node->doc));
  comment_->setText(QString::fromStdString(node->comment));
  name_->setText(QString::fromStdString(node->name));
  // A class name not in the combo leaves the combo on its previous class.
  const int classIndex = classes_->findText(QString::fromStdString(node->className));
  if (classIndex >= 0) classes_->setCurrentIndex(classIndex);
  experimentTypes_->setText(QString::fromStdString(node->experimentTypes));
  voluntary_->setChecked(node->standard != 0);
  SetComboText(compress_, node->compress);
  treeName_->setText(TreeName(tree));
  showing_ = false;
  // Only general and resource nodes switch the class tree to their class; for a class node this
  // would clear the tree just clicked and reset shown_. It runs after showing_ is false.
  if (tree == kGeneral || tree == kResource) ShowClass(classes_->currentText());
}

void CNXinstrument2Dlg::RefreshEditor(const std::function<void()>& change) {
  // 1. The paths of the selected items.
  std::string paths[4];
  // Path slot i matches selected_[i], in the order Index gives.
  for (int i = 0; i < 4; ++i)
    if (selected_[i]) paths[i] = NodePath(*selected_[i]);
  // Kept because ShowClass afterwards rebuilds the class tree from this name.
  const QString shownClass = classes_->currentText();
  // 2, 3. The trees hold pointers into what changes: emptied first.
  {
    const QSignalBlocker a(general_), b(resources_), c(attributes_), d(classTree_);
    general_->clear();
    resources_->clear();
    attributes_->clear();
    classTree_->clear();
  }
  // Every node pointer is dropped before change runs, so none can dangle afterwards.
  for (DefinitionNode*& selected : selected_) selected = nullptr;
  shown_ = nullptr;
  // With no change given, editor_->Refresh() runs instead.
  if (change)
    change();
  else
    editor_->Refresh();
  FillTrees();
  ShowClass(shownClass);
  // 4. The same paths selected again.
  SelectItem(kGeneral, paths[0].empty() ? nullptr : FindNodeByPath(&editor_->General(), paths[0]));
  if (!paths[1].empty()) {
    // A class selection is restored only inside the class kept in shownClass.
    if (const DefinitionFile* entry = editor_->Classes().Find(shownClass.toStdString()))
      SelectItem(kClass, FindNodeByPath(entry->root.get(), paths[1]));
  }
  // Resources and attributes are looked up by path across all entries of their lists with
  // FindInList.
  SelectItem(kResource, paths[2].empty() ? nullptr : InstrumentEditor::FindInList(editor_->Resources(), paths[2]));
  SelectItem(kAttribute, paths[3].empty() ? nullptr : InstrumentEditor::FindInList(editor_->Attributes(), paths[3]));
  // Refills the fields from the shown tree's restored selection; a selection not restored leaves
  // the fields cleared.
  ShowNode(Selected(shownTree_), shownTree_);
}

// Names from column 0 of the selected rows, in list order; empty when no row is selected.
std::vector<std::string> CNXinstrument2Dlg::SelectedTypes() const {
  std::vector<std::string> names;
  for (int i = 0; i < types_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = types_->topLevelItem(i);
    if (item->isSelected()) names.push_back(item->text(0).toStdString());
  }
  return names;
}

}  // namespace kestrel
