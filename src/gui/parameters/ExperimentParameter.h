#pragma once
// ExperimentParameter: the "Experiment Parameter" sheet. Its tabs show the
// view layer's sets and, when opened for a document, the document layer's
// (read-only); the "Doc" and "View" buttons below the tabs show or hide
// either layer, and at least one layer stays visible. OK writes the view
// pages' edits into the view layer (and through it into the document's).

#include <QDialog>
#include <vector>

class QPushButton;
class QTabWidget;

namespace kestrel {

class CKestrelDoc;
class ExperimentParameterLayer;
class ParameterPage;

class ExperimentParameter : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDocButtonId = 200;
  static constexpr int kViewButtonId = 201;

  // Builds the view-layer pages; `document` (may be null) serves the
  // "..." buttons.
  ExperimentParameter(ExperimentParameterLayer& viewLayer, CKestrelDoc* document, QWidget* parent = nullptr);
  // Adds the document-layer pages in front of the view pages, hidden at first.
  void AddDocumentPages(ExperimentParameterLayer& documentLayer);

  QTabWidget* Tabs() const { return tabs_; }
  // The page whose tab has this title, or null.
  ParameterPage* PageTitled(const QString& title) const;
  bool DocumentLayerShown() const;
  bool ViewLayerShown() const;
  // Shows or hides the layers; when both would be hidden the other one stays.
  void ShowDocumentLayer(bool on);
  void ShowViewLayer(bool on);

  void accept() override;

 private:
  void AddLayerPages(ExperimentParameterLayer& layer, bool documentLayer, int at);
  void UpdateTabs();

  CKestrelDoc* document_;
  QTabWidget* tabs_;
  QPushButton* docButton_;
  QPushButton* viewButton_;
  std::vector<ParameterPage*> pages_;
};

}  // namespace kestrel
