// Fit_Thread: the protocol, its tables and the parameter-change list.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <ctime>

#include "support/FormatText.h"
#include "fit/FitNumbers.h"
#include "fit/Fit_Thread.h"

namespace kestrel {
namespace {

// A text padded with spaces on the right to `width` characters.
std::string PadRight(std::string text, int width) {
  // Width is measured with TextWidth rather than the byte count; a text already at or past the
  // width comes back unchanged and is never cut.
  const int w = TextWidth(text);
  if (w < width) text.append(static_cast<std::size_t>(width - w), ' ');
  return text;
}

const char* const kUndefined = "undefiniert";

}  // namespace

// localtime_r is used, so calls from several threads do not share one static buffer; the text
// reads day.month.year, two spaces, then hours:minutes:seconds.
std::string Fit_Thread::Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%d.%m.%Y  %H:%M:%S", &local);
  return text;
}

void Fit_Thread::Protocol(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // When formatting fails the optional is empty and nothing reaches the protocol.
  std::optional<std::string> text = FormatTextV(format, args);
  va_end(args);
  if (text) ProtocolText(*text);
}

void Fit_Thread::ProtocolText(const std::string& text) {
  // Once Abort has been called, no more protocol text is written.
  if (aborted_.load()) return;
  std::shared_ptr<FitProtocolSink> sink;
  {
    // The sink pointer is copied under the FitData mutex and called after the lock is released.
    // The sink stays alive for the call even if data_->protocol is replaced meanwhile, and it runs
    // without holding that mutex.
    std::lock_guard lock(data_->mutex);
    sink = data_->protocol;
  }
  if (sink) sink->ProtocolText(text);
}

// Each stage writes one block through ProtocolText. Parameters are numbered from 1, and parameters
// with no name are left out of every listing.
void Fit_Thread::WriteProtocol(int stage) {
  const FitData& data = *data_;
  switch (stage) {
    // The start block: a dated header, then each named parameter with its value, marked "*" when
    // it is fitted.
    case 211: {
      std::string text = FormatText("\r\n\r\n Fit-Thread\t\t\t\t\t%s\r\n", Now().c_str());
      text.append(134, '-');
      text += "\r\n\r\n AUSGANGSPARAMETER:\r\n\r\n ";
      text.append(110, '*');
      text += "\r\n";
      for (int i = 1; i <= data.ParameterCount(); ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        if (data.name[k].empty()) continue;
        const char* mark = data.fit[k] ? "*" : "";
        // Values below 0.001 in magnitude are printed in exponent form, so they do not show as
        // zero in fixed-point.
        if (std::fabs(data.value[k]) < 0.001)
          text += FormatText("%-25s:\t % 8.5le\t%s\r\n", data.name[k].c_str(), data.value[k], mark);
        else
          text += FormatText("%-25s:\t % 8.5lf\t%s\r\n", data.name[k].c_str(), data.value[k], mark);
      }
      text += "\r\n\r\n";
      ProtocolText(text);
      break;
    }
    case 212: {
      // Percentage change against previousChi_: 200 before and 150 now gives -25%. A previous
      // value of 0 gives 0 instead of a division by zero.
      const double change = previousChi_ != 0 ? -100.0 * (previousChi_ - data.chiSquare) / previousChi_ : 0.0;
      std::string text = FormatText(" %d.\t%s\t% 8.5lg\t%+8.5lf%%\t%8.8lg\t", iteration_, Now().c_str(), data.chiSquare,
                                    change, data.points);
      // The fitted parameters follow in the order FittedParameter numbers them, one tab-separated
      // column each.
      for (int m = 1; m <= data.FittedCount(); ++m)
        text += FormatText("% 8.5e\t", data.value[static_cast<std::size_t>(data.FittedParameter(m))]);
      text += "\r\n";
      ProtocolText(text);
      const std::string subtitle = FormatText("%d. Iteration   Chi sqr = %s", iteration_, Number14(data.points).c_str());
      // Every data set that has a view gets the same subtitle.
      for (const auto& set : data.sets)
        if (set.view) set.view->SetFitSubtitle(subtitle);
      break;
    }
    case 213: {
      std::string text = FormatText(" Ergebnis\t\t %d Iter.\t\t%s\r\n\r\n", iteration_, Now().c_str());
      text += FormatText(" Chi^2\t\t\t\t:\t% 8.6lf\t\tnormiert: % 8.6lg\r\n", finalChi_, finalReduced_);
      for (int i = 1; i <= data.ParameterCount(); ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        if (data.name[k].empty()) continue;
        // A parameter counts as held only when it was fitted at the start of the run (wanted_) and
        // held_ gives a reason. The size checks keep shorter vectors from being read past their
        // end.
        const bool held = k < held_.size() && k < wanted_.size() && wanted_[k] && !held_[k].empty();
        const std::string heldMark = held ? "festgehalten: " + held_[k] : std::string();
        // heldMark lives until the end of this loop pass, so the pointer taken from it stays valid
        // while FormatText reads it; the "*" of a fitted parameter takes precedence.
        const char* mark = data.fit[k] ? "*" : heldMark.c_str();
        // An EMPTY deviation is printed as the undefined text in the same 10-wide column.
        if (data.deviation[k] == EMPTY)
          text += FormatText("%s:\t %8.5lf\t%10s\t%s\r\n", data.name[k].c_str(), data.value[k], kUndefined, mark);
        else
          text += FormatText("%s:\t %8.5lf\t%10.4lg\t%s\r\n", data.name[k].c_str(), data.value[k], data.deviation[k], mark);
      }
      text += "\r\n ";
      text.append(110, '=');
      text += "\r\n\r\n";
      ProtocolText(text);
      break;
    }
    default:
      break;
  }
}

void Fit_Thread::WriteCovariance(const SquareMatrix& cov) {
  const FitData& data = *data_;
  std::string text = "\r\n\r\nKovarianzmatrix\r\n\r\n";
  // Only fitted parameters get a row and a column, and each entry is divided by the deviations of
  // both its parameters.
  for (int i = 1; i <= data.ParameterCount(); ++i) {
    if (!data.fit[static_cast<std::size_t>(i)]) continue;
    for (int j = 1; j <= data.ParameterCount(); ++j) {
      if (!data.fit[static_cast<std::size_t>(j)]) continue;
      const double si = data.deviation[static_cast<std::size_t>(i)], sj = data.deviation[static_cast<std::size_t>(j)];
      if (si == EMPTY || sj == EMPTY) {
        // The undefined text is padded on the left to 14 characters in all.
        text += PadRight("", 14 - TextWidth(kUndefined)) + kUndefined;
      } else {
        text += Number14(cov(i, j) / si / sj);
      }
    }
    text += "\r\n\r\n";
  }
  text.append(68, '-');
  text += "\r\n\r\n";
  ProtocolText(text);
}

void Fit_Thread::AddIterationRow() {
  const FitData& data = *data_;
  // Iteration 1 goes to row 6 and iteration 2 to row 7; a repeated iteration number overwrites its
  // row.
  const int row = 5 + iteration_;
  iterationTable_.SetCell(row, 1, FormatText("%d.", iteration_));
  iterationTable_.SetCell(row, 2, Now());
  iterationTable_.SetCell(row, 3, Number14(data.points));
  iterationTable_.SetCell(row, 4, Number14(rp_));
  iterationTable_.SetCell(row, 5, Number14(rwp_));
  iterationTable_.SetCell(row, 6, Number14(rexp_));
  // Parameter columns start at column 7, in the order of tableParameters_.
  for (std::size_t m = 0; m < tableParameters_.size(); ++m)
    iterationTable_.SetCell(row, static_cast<int>(m) + 7,
                            Number14(data.value[static_cast<std::size_t>(tableParameters_[m])]));
}

void Fit_Thread::FillResultTables() {
  const FitData& data = *data_;
  const char* heads[] = {"Parameter", "Ergebnis", "Wert", "Standardabw."};
  // Headings go to row 2 and entries start at row 4; the rows of held parameters follow straight
  // after the fitted ones.
  for (int c = 0; c < 4; ++c) resultTable_.SetCell(2, c + 1, heads[c]);
  int row = 4;
  std::vector<int> fitted;
  for (int i = 1; i <= data.ParameterCount(); ++i)
    if (data.fit[static_cast<std::size_t>(i)]) fitted.push_back(i);
  for (int i : fitted) {
    const std::size_t k = static_cast<std::size_t>(i);
    const double sd = data.deviation[k];
    resultTable_.SetCell(row, 1, data.name[k], TextTable::kLeft);
    resultTable_.SetCell(row, 2, ValueWithError(data.value[k], sd));
    resultTable_.SetCell(row, 3, TableNumber(data.value[k]));
    resultTable_.SetCell(row, 4, sd == EMPTY ? std::string(kUndefined) : TableNumber(sd));
    ++row;
  }
  // Parameters that were to be fitted and are held, with why.
  for (const HeldParameter& h : HeldParameters()) {
    const std::size_t k = static_cast<std::size_t>(h.parameter);
    resultTable_.SetCell(row, 1, data.name[k], TextTable::kLeft);
    resultTable_.SetCell(row, 2, "festgehalten: " + h.reason);
    resultTable_.SetCell(row, 3, TableNumber(data.value[k]));
    resultTable_.SetCell(row, 4, "-");
    ++row;
  }
  // The correlation table uses the same fitted parameters, in the same order, for its columns
  // (from 2) and rows (from 4).
  for (std::size_t c = 0; c < fitted.size(); ++c)
    correlationTable_.SetCell(2, static_cast<int>(c) + 2, data.name[static_cast<std::size_t>(fitted[c])],
                              TextTable::kCentre);
  row = 4;
  for (int i : fitted) {
    correlationTable_.SetCell(row, 1, data.name[static_cast<std::size_t>(i)], TextTable::kLeft);
    for (std::size_t c = 0; c < fitted.size(); ++c) {
      const double r = correlation_(i, fitted[c]);
      correlationTable_.SetCell(row, static_cast<int>(c) + 2, std::isfinite(r) ? Number14(r) : std::string(kUndefined));
    }
    ++row;
  }
}

void Fit_Thread::ShowParameterChanges(FitData& trial) {
  bool anyView = false;
  for (const auto& set : trial.sets) anyView = anyView || set.view != nullptr;
  // With no view there is nothing to show, and largestChange_ keeps its previous value.
  if (!anyView) return;
  const FitData& current = *data_;
  std::vector<FitChangeLine> lines;
  lines.push_back({"Parameter                Wert         Änderung", 0});
  lines.push_back({"----------------------------------------------", 0});
  std::vector<double> changes;
  for (int m = 1; m <= trial.FittedCount(); ++m) {
    const std::size_t i = static_cast<std::size_t>(trial.FittedParameter(m));
    // Changes are taken against the accepted values in *data_. An index outside them, or a
    // previous value of 0, gives a change of 0.
    const double was = i < current.value.size() ? current.value[i] : 0.0;
    const double now = trial.value[i];
    const double change = was == 0 ? 0.0 : -100.0 * (was - now) / was;
    changes.push_back(change);
    lines.push_back({PadRight(trial.name[i], 15) + "  :  " + PadRight(FormatText("% 10.4lg", now), 12) + "  " +
                         PadRight(FormatText("%+10.4lg %%", change), 12) + " ",
                     0});
  }
  // The parameter that changed most is drawn in full red; changes below a
  // hundredth of a percent stay dark.
  double largest = 0.01;
  // The floor of 0.01 keeps the scale from being zero; non-finite changes are left out of the
  // scale and drawn dark.
  for (double c : changes)
    if (std::isfinite(c)) largest = std::max(largest, std::fabs(c));
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const double c = std::isfinite(changes[k]) ? std::fabs(changes[k]) : 0.0;
    // lines starts with two heading lines, so change k sits at k + 2. Example: changes of 2% and
    // 0.5% give intensities 255 and 63.
    lines[k + 2].intensity = std::min(255, static_cast<int>(c * 255.0 / largest));
  }
  // The scale of this call is kept in largestChange_.
  largestChange_ = largest;
  for (const auto& set : trial.sets)
    if (set.view) set.view->ShowParameterChanges(lines);
}

}  // namespace kestrel
