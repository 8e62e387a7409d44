/*
 * A tabbed dialog of parameter pages for a view layer and, once AddDocumentPages is called, a
 * document layer. Each page knows its layer. The checkable Doc and View buttons choose which
 * layer's tabs are visible, and at least one layer always stays shown. Doc is disabled until
 * document pages exist. accept commits every page before applying any of them.
 */
#include "parameters/ExperimentParameter.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "parameters/ExperimentParameterPages.h"

namespace kestrel {

ExperimentParameter::ExperimentParameter(ExperimentParameterLayer& viewLayer, CKestrelDoc* document, QWidget* parent)
    : QDialog(parent), document_(document) {
  setObjectName(QStringLiteral("ExperimentParameter"));
  setWindowTitle(QStringLiteral("Experiment Parameter"));
  tabs_ = new QTabWidget(this);
  docButton_ = WithId(new QPushButton(QStringLiteral("Doc"), this), kDocButtonId);
  viewButton_ = WithId(new QPushButton(QStringLiteral("View"), this), kViewButtonId);
  docButton_->setCheckable(true);
  viewButton_->setCheckable(true);
  docButton_->setChecked(false);
  viewButton_->setChecked(true);
  // While disabled, ShowDocumentLayer cannot check Doc.
  docButton_->setEnabled(false);  // until there are document pages
  connect(docButton_, &QPushButton::clicked, this, [this](bool on) { ShowDocumentLayer(on); });
  connect(viewButton_, &QPushButton::clicked, this, [this](bool on) { ShowViewLayer(on); });

  auto* switches = new QHBoxLayout;
  switches->addWidget(docButton_);
  switches->addWidget(viewButton_);
  switches->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addLayout(switches);
  layout->addWidget(OkCancelButtons(this));

  // View pages are inserted from index 0; document pages added later also start at 0, so they come
  // before the view pages.
  AddLayerPages(viewLayer, false, 0);
  UpdateTabs();
}

void ExperimentParameter::AddLayerPages(ExperimentParameterLayer& layer, bool documentLayer, int at) {
  const QString suffix = documentLayer ? QStringLiteral(" (Doc)") : QStringLiteral(" (View)");
  auto add = [&](ParameterPage* page, const QString& title) {
    // at++ keeps one layer's pages together in order. With two detectors, the view pages take tabs
    // 0 to 5, and later document pages push them to 6 to 11.
    tabs_->insertTab(at++, page, title + suffix);
    // pages_ keeps creation order, which can differ from tab order; accept walks this order.
    pages_.push_back(page);
  };
  add(new BeamPage(layer.beam, document_, documentLayer, tabs_), QStringLiteral("Beam"));
  add(new LatticePage(layer.lattice, document_, documentLayer, tabs_), QStringLiteral("Lattice"));
  add(new SamplePage(layer.sample, document_, documentLayer, tabs_), QStringLiteral("Sample"));
  add(new CorrectionsPage(layer.corrections, document_, documentLayer, tabs_), QStringLiteral("Corrections"));
  for (auto& detector : layer.detectors)
    add(new DetectorPage(*detector, document_, documentLayer, tabs_), QString::fromStdString(detector->DetectorName()));
}

void ExperimentParameter::AddDocumentPages(ExperimentParameterLayer& documentLayer) {
  AddLayerPages(documentLayer, true, 0);
  docButton_->setEnabled(true);
  UpdateTabs();
}

ParameterPage* ExperimentParameter::PageTitled(const QString& title) const {
  // Matches the full tab text including its suffix, such as "Beam (View)"; a tab that is not a
  // ParameterPage yields null.
  for (int i = 0; i < tabs_->count(); ++i)
    if (tabs_->tabText(i) == title) return qobject_cast<ParameterPage*>(tabs_->widget(i));
  return nullptr;
}

bool ExperimentParameter::DocumentLayerShown() const { return docButton_->isChecked(); }
bool ExperimentParameter::ViewLayerShown() const { return viewButton_->isChecked(); }

void ExperimentParameter::ShowDocumentLayer(bool on) {
  // Doc cannot be turned on while it is disabled, and turning it off forces View on so that some
  // layer stays visible.
  docButton_->setChecked(on && docButton_->isEnabled());
  if (!docButton_->isChecked()) viewButton_->setChecked(true);
  UpdateTabs();
}

void ExperimentParameter::ShowViewLayer(bool on) {
  viewButton_->setChecked(on);
  // Turning View off switches to Doc if it is available, or else checks View again; both buttons
  // may be on together, showing both layers.
  if (!on) {
    if (docButton_->isEnabled())
      docButton_->setChecked(true);
    else
      viewButton_->setChecked(true);  // nothing else to show
  }
  UpdateTabs();
}

void ExperimentParameter::UpdateTabs() {
  for (int i = 0; i < tabs_->count(); ++i) {
    auto* page = qobject_cast<ParameterPage*>(tabs_->widget(i));
    if (!page) continue;
    // Tabs are hidden, never removed, so hidden pages keep their edits and stay in pages_.
    tabs_->setTabVisible(i, page->IsDocumentLayer() ? DocumentLayerShown() : ViewLayerShown());
  }
  for (int i = 0; i < tabs_->count(); ++i)
    if (tabs_->isTabVisible(i)) {
      // Only when the current tab has been hidden does the selection move to the first visible
      // tab.
      if (!tabs_->isTabVisible(tabs_->currentIndex())) tabs_->setCurrentIndex(i);
      break;
    }
}

void ExperimentParameter::accept() {
  // Every page first, so that a bad entry changes nothing.
  for (ParameterPage* page : pages_)
    if (!page->CommitEdits()) {
      // The first page that fails to commit is brought to the front, and nothing is applied.
      tabs_->setCurrentWidget(page);
      return;
    }
  // Reached only when every page committed.
  for (ParameterPage* page : pages_) page->Apply();
  QDialog::accept();
}

}  // namespace kestrel
