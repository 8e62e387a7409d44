#include "graphics/color/ColorTransfer.h"

#include <algorithm>
#include <map>

#include "app/AppServices.h"
#include "document/CKestrelDoc.h"
#include "document/settings/AppOptions.h"
#include "graphics/ParaColor.h"

namespace kestrel {
namespace {

// The settings handed to the new views of a document, kept while the
// document is open (its file name guards against a later document that
// happens to get the same address).
struct DocumentColors {
  std::string path;
  ParaColor color;
};

std::map<const CKestrelDoc*, DocumentColors>& DocumentStore() {
  static std::map<const CKestrelDoc*, DocumentColors> store;
  // Documents that are closed lose their settings.
  const std::vector<CKestrelDoc*> open = OpenDocuments();
  for (auto it = store.begin(); it != store.end();) {
    const bool stillOpen = std::find(open.begin(), open.end(), it->first) != open.end();
    it = stillOpen ? std::next(it) : store.erase(it);
  }
  return store;
}

}  // namespace

int TransferOption(const std::string& choice) {
  if (choice == "Document") return kTransferDocument;
  if (choice == "General") return kTransferGeneral;
  return kTransferNone;
}

void ApplyNewViewColors(ParaColor& color, CKestrelDoc& document) {
  const AppOptions& options = ApplicationOptions();
  if (options.colorFillMode == kTransferDocument) {
    auto& store = DocumentStore();
    const auto it = store.find(&document);
    if (it != store.end() && it->second.path == document.PathName()) {
      color = it->second.color;
      color.rangeChosen = true;
      return;
    }
  }
  // The stored defaults: the scale, whose file may store colours and limits
  // of its own (without them it continues with the colours of its ends);
  // lower and upper colours other than the factory white and black were
  // chosen by the user and apply where the scale stores none.
  const ColorAttributes& defaults = options.colorDefaults;
  const ColorAttributes factory;
  color.limits.lowerColor = defaults.startColor;
  color.limits.upperColor = defaults.stopColor;
  color.logarithmic = defaults.logarithmic;
  CColorList& list = color.List();
  if (!list.Directory().empty()) {
    const std::string current = list.Name();
    if (defaults.scale.empty() || !list.LoadScale(defaults.scale)) list.LoadScale(current);
    color.scaleName = list.Name();
    if (defaults.startColor != factory.startColor && color.limits.storeLowerColor == 0)
      color.limits.lowerColor = defaults.startColor;
    if (defaults.stopColor != factory.stopColor && color.limits.storeUpperColor == 0)
      color.limits.upperColor = defaults.stopColor;
  }
  if (options.colorFillMode == kTransferGeneral && defaults.stopValue > defaults.startValue) {
    color.limits.lowerValue = defaults.startValue;
    color.limits.upperValue = defaults.stopValue;
    color.rangeChosen = true;
  }
}

void TransferColors(const ParaColor& color, CKestrelDoc* document) {
  AppOptions& options = ApplicationOptions();
  const int option = TransferOption(color.transferChoice);
  options.colorFillMode = option;
  if (option == kTransferDocument && document != nullptr) {
    DocumentStore()[document] = DocumentColors{document->PathName(), color};
  } else if (option == kTransferGeneral) {
    // Stored at exit as whole numbers ("StartValue", "StopValue").
    ColorAttributes& defaults = options.colorDefaults;
    defaults.startColor = color.limits.lowerColor;
    defaults.stopColor = color.limits.upperColor;
    defaults.startValue = color.limits.lowerValue;
    defaults.stopValue = color.limits.upperValue;
    defaults.scale = color.List().Name();
    defaults.logarithmic = color.logarithmic;
  }
}

}  // namespace kestrel
