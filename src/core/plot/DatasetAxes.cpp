// FindDatasetAxes: the named axes of a NeXus dataset.
#include "plot/DatasetAxes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NexusTypes.h"
#include "nexus/NodeLoader.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

NXattribute* FindAttribute(const NXdaten& node, const std::string& name) {
  // Linear search by exact name; the first attribute of that name wins.
  for (NXattribute* a = node.FirstAttribute(); a != nullptr; a = a->Next())
    if (a->Name() == name) return a;
  return nullptr;
}

// The text of an attribute ("" when missing); numbers as written.
std::string AttributeText(const NXdaten& node, const std::string& name) {
  NXattribute* a = FindAttribute(node, name);
  if (a == nullptr || !a->HasData()) return {};
  return a->GetText(0);
}

// The number of an attribute (text or numeric); `fallback` when missing.
int AttributeNumber(const NXdaten& node, const std::string& name, int fallback) {
  NXattribute* a = FindAttribute(node, name);
  if (a == nullptr || !a->HasData()) return fallback;
  const std::string text = a->GetText(0);
  char* end = nullptr;
  // Base-10 parse of the attribute text; text without leading digits gives the fallback, while
  // trailing text is ignored, so "2 m" reads as 2.
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return fallback;
  // Clamping to plus or minus one million before the cast keeps the conversion to int in range.
  return static_cast<int>(std::clamp(v, -1000000L, 1000000L));
}

std::string Trim(std::string s) {
  // Whitespace, brackets and both kinds of quote are stripped from both ends, so "['a'" becomes
  // "a".
  auto blank = [](unsigned char c) { return std::isspace(c) || c == '[' || c == ']' || c == '\'' || c == '"'; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && blank(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

// "two_theta", "a:b", "a,b", "a, b" (a list of strings as the reader joins
// it) or "[a b]": the names in order; "." stands for a dimension without axis.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::string current;
  auto flush = [&] {
    std::string name = Trim(current);
    if (!name.empty()) names.push_back(name);
    current.clear();
  };
  for (char c : text) {
    // Colons, commas, blanks, tabs and newlines end a name and NUL bytes are dropped. "[a b]"
    // splits into "[a" and "b]", trimmed to "a" and "b"; pieces that trim to nothing are left out,
    // so "a, b" gives two names.
    if (c == ':' || c == ',' || c == ' ' || c == '\t' || c == '\n') {
      flush();
    } else if (c != '\0') {
      current += c;
    }
  }
  flush();
  return names;
}

NXdaten* Sibling(const NXdaten& group, const std::string& name) {
  // The first direct child of the group with exactly that name.
  for (NXdaten* child = group.FirstChild(); child != nullptr; child = child->NextSibling())
    if (child->Name() == name) return child;
  return nullptr;
}

bool ReadAxis(NexusTree& tree, NXdaten& node, int length, int waitSeconds, DatasetAxis& axis, std::string& why) {
  if (node.IsGroup()) {
    why = "is a group";
    return false;
  }
  if (node.Type() == nxtype::kChar || ElementSizeOf(node.Type()) <= 0) {
    why = "is not numeric";
    return false;
  }
  const std::vector<std::int32_t> dims = node.Dims();
  // A length of one more than the dimension is read as bin edges. For a dataset of another rank,
  // the message quotes its first dimension.
  if (dims.size() != 1 || (dims[0] != length && dims[0] != length + 1)) {
    why = "has " + std::to_string(dims.empty() ? 0 : dims[0]) + " values for " + std::to_string(length) + " elements";
    return false;
  }
  // An axis not in memory is loaded and waited for; any wait result other than 1 counts as a
  // failure.
  if (!node.InMemory() && (!EnsureLoaded(tree, &node) || node.WaitInMemory(waitSeconds) != 1)) {
    why = node.LoadFailed() ? "could not be read: " + node.LoadFailure() : "could not be read";
    return false;
  }
  const bool edges = dims[0] == length + 1;
  std::vector<double> raw(static_cast<std::size_t>(dims[0]));
  for (int i = 0; i < dims[0]; ++i) raw[static_cast<std::size_t>(i)] = node.GetDouble(i);
  axis.values.resize(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    // Bin edges become centres: edges 0, 1, 3 give 0.5 and 2.
    const double v = edges ? (raw[static_cast<std::size_t>(i)] + raw[static_cast<std::size_t>(i) + 1]) / 2.0
                           : raw[static_cast<std::size_t>(i)];
    // A single EMPTY or non-finite value rejects the whole axis and clears the values already
    // stored.
    if (v == EMPTY || !std::isfinite(v)) {
      why = "holds a value that is not a number";
      axis.values.clear();
      return false;
    }
    axis.values[static_cast<std::size_t>(i)] = v;
  }
  // Name and units are set only on success, so a rejected axis stays unnamed.
  axis.name = node.Name();
  axis.units = AttributeText(node, "units");
  return true;
}

}  // namespace

std::string DatasetAxis::Title() const {
  if (units.empty()) return name;
  return name + " (" + units + ")";
}

bool DatasetAxis::Monotonic() const {
  // A single value counts as monotonic, an empty axis does not.
  if (values.size() < 2) return !values.empty();
  // The direction comes from the first pair. Equal first values give "falling", which then fails
  // at once on that same pair.
  const bool rising = values[1] > values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (rising ? !(values[i] > values[i - 1]) : !(values[i] < values[i - 1])) return false;
  }
  return true;
}

std::string DatasetTitle(NXdaten& dataset) {
  const std::string units = AttributeText(dataset, "units");
  if (units.empty() || units == dataset.Name()) return dataset.Name();
  return dataset.Name() + " (" + units + ")";
}

bool SetCurveAxis(const DatasetAxis& axis, DoubleMap& first, double& xMin, double& xMax) {
  const int n = static_cast<int>(axis.values.size());
  // Every map is checked before any value is set, so a false return leaves the whole chain
  // unchanged.
  for (DoubleMap* map = &first; map != nullptr; map = map->Next())
    if (map->Dims() != 1 || map->AxisSize(1) != n || map->Axis(1) == nullptr) return false;
  xMin = EMPTY;
  xMax = EMPTY;
  for (double v : axis.values) {
    xMin = xMin == EMPTY ? v : std::min(xMin, v);
    xMax = xMax == EMPTY ? v : std::max(xMax, v);
  }
  for (DoubleMap* map = &first; map != nullptr; map = map->Next()) {
    DoubleMapAxis* a = map->Axis(1);
    for (int i = 0; i < n; ++i) a->SetValue(i, axis.values[static_cast<std::size_t>(i)]);
    double lo = EMPTY;
    double hi = EMPTY;
    a->UpdateRange(lo, hi);  // the index values 0 ... n-1 no longer count
    a->SetLabel(axis.Title());
  }
  return true;
}

int CurveDimension(int rank, bool lastIndex) {
  // Rank 3 gives 2, rank 2 gives 1 (0 with lastIndex), rank 1 gives 0.
  if (rank < 1 || rank > 3) return -1;
  if (rank == 2 && lastIndex) return 0;
  return rank - 1;
}

std::vector<DatasetAxis> FindDatasetAxes(NexusTree& tree, NXdaten& signal, int waitSeconds,
                                         std::vector<std::string>* notes) {
  const std::vector<std::int32_t> dims = signal.Dims();
  const int rank = static_cast<int>(dims.size());
  // One default, unnamed entry per dimension; a group, a rank below 1 or a missing parent returns
  // these as they are.
  std::vector<DatasetAxis> axes(static_cast<std::size_t>(std::max(0, rank)));
  NXdaten* group = signal.ParentNode();
  if (signal.IsGroup() || rank < 1 || group == nullptr) return axes;

  // The name of the axis of every dimension, the first source that names one.
  std::vector<std::string> names(static_cast<std::size_t>(rank));
  const std::string groupSignal = AttributeText(*group, "signal");
  // A dataset is the signal when the group's "signal" names it or it carries a "signal" attribute
  // of its own.
  const bool isSignal = groupSignal == signal.Name() || FindAttribute(signal, "signal") != nullptr;
  // An axis itself is drawn over its index.
  const std::vector<std::string> groupAxes = SplitNames(AttributeText(*group, "axes"));
  if (!isSignal && (FindAttribute(signal, "axis") != nullptr ||
                    std::find(groupAxes.begin(), groupAxes.end(), signal.Name()) != groupAxes.end()))
    return axes;
  // 1. The group's "axes", when the group's signal is this dataset (or the
  //    group names none); "<axis>_indices" puts an axis on its dimension.
  if (groupSignal.empty() || groupSignal == signal.Name()) {
    const std::vector<std::string>& listed = groupAxes;
    for (std::size_t k = 0; k < listed.size(); ++k) {
      if (listed[k] == "." || listed[k] == signal.Name()) continue;
      // Without "<axis>_indices" the position in the list is the dimension: "x,y" puts x on 0 and
      // y on 1. A "." still takes up its position.
      const int dimension = AttributeNumber(*group, listed[k] + "_indices", static_cast<int>(k));
      // A dimension keeps the first name it is given; later sources fill only empty entries.
      if (dimension >= 0 && dimension < rank && names[static_cast<std::size_t>(dimension)].empty())
        names[static_cast<std::size_t>(dimension)] = listed[k];
    }
  }
  // 2. The dataset's own "axes" ("a:b").
  {
    const std::vector<std::string> listed = SplitNames(AttributeText(signal, "axes"));
    // The dataset's own list is read by position and only up to its rank.
    for (std::size_t k = 0; k < listed.size() && k < names.size(); ++k)
      if (names[k].empty() && listed[k] != ".") names[k] = listed[k];
  }
  // 3. Datasets beside a signal that carry "axis" (counted from 1); the
  //    smallest "primary" wins, datasets without one come after.
  if (isSignal || group->ClassName() == "NXdata") {
    // The start value lies above the 1 << 29 given to a dataset without "primary", so such a
    // dataset still fills a dimension but loses to any explicit primary. On equal primaries the
    // first in child order stays.
    std::vector<int> bestPrimary(static_cast<std::size_t>(rank), 1 << 30);
    std::vector<std::string> found(static_cast<std::size_t>(rank));
    for (NXdaten* child = group->FirstChild(); child != nullptr; child = child->NextSibling()) {
      if (child == &signal || child->IsGroup()) continue;
      const int axis = AttributeNumber(*child, "axis", 0);
      if (axis < 1 || axis > rank) continue;
      const int primary = AttributeNumber(*child, "primary", 1 << 29);
      const std::size_t d = static_cast<std::size_t>(axis - 1);
      if (primary < bestPrimary[d]) {
        bestPrimary[d] = primary;
        found[d] = child->Name();
      }
    }
    for (std::size_t d = 0; d < names.size(); ++d)
      if (names[d].empty()) names[d] = found[d];
  }

  for (int d = 0; d < rank; ++d) {
    const std::string& name = names[static_cast<std::size_t>(d)];
    if (name.empty()) continue;
    NXdaten* node = Sibling(*group, name);
    // Kept as the reason when no sibling has the name; ReadAxis overwrites it with its own reason
    // when it refuses the axis.
    std::string why = "is not in " + group->GetPath();
    DatasetAxis axis;
    if (node != nullptr && ReadAxis(tree, *node, dims[static_cast<std::size_t>(d)], waitSeconds, axis, why)) {
      axes[static_cast<std::size_t>(d)] = std::move(axis);
    } else if (notes != nullptr) {
      notes->push_back("The axis " + name + " named by " + signal.GetPath() + " " + why + ".");
    }
  }
  return axes;
}

}  // namespace kestrel
