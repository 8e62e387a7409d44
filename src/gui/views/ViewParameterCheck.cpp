#include "views/ViewParameterCheck.h"

#include <QMessageBox>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <vector>

#include "app/UserPrompts.h"
#include "geometry/parameters/ParameterAudit.h"
#include "views/CViewPlus.h"

namespace kestrel {

namespace {
// The view's property that keeps its stand-in lines.
constexpr const char* kStandInsProperty = "kestrelStandIns";
}  // namespace

std::vector<std::string> ViewStandIns(const CViewPlus& view) {
  std::vector<std::string> lines;
  for (const QString& line : view.property(kStandInsProperty).toStringList()) lines.push_back(line.toStdString());
  return lines;
}

std::string AcceptParameterStandIns(CViewPlus& view, ParameterAudit& audit) {
  const std::string file = view.Document().Tree().FileName();
  for (const ParameterFinding& f : audit.Absent()) view.LogMessage(file + ": " + f.Text() + "; " + f.StandInText());
  std::vector<std::string> lines;
  for (const ParameterFinding& f : audit.Unusable()) lines.push_back(f.Text() + "; " + f.StandInText());
  audit.ApplyStandIns();
  if (lines.empty()) return {};
  // A stand-in put in place stays for the view's life (its parameter row
  // switched to the typed default, a stand-in given to the calculations' reads) and is not
  // found again; a value that cannot be read at all is found at every
  // recalculation: each is told once.
  std::vector<std::string> kept = ViewStandIns(view);
  std::vector<std::string> fresh;
  for (const std::string& line : lines)
    if (std::find(kept.begin(), kept.end(), line) == kept.end()) fresh.push_back(line);
  if (fresh.empty()) return {};
  QStringList stored = view.property(kStandInsProperty).toStringList();
  for (const std::string& line : fresh) stored.append(QString::fromStdString(line));
  view.setProperty(kStandInsProperty, stored);
  std::string text = file + ":";
  for (const std::string& line : fresh) {
    text += "\n" + line + ".";
    view.LogMessage(file + ": " + line);
  }
  text += "\nType the values in the Experiment Parameter sheet (\"Path\" off) or mend the file.";
  ShowMessageBox(text, {}, QMessageBox::Warning);
  return text;
}

}  // namespace kestrel
