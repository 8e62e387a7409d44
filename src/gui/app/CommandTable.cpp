#include "app/CommandTable.h"

#include <array>

#include "app/CommandIds.h"

namespace kestrel {
namespace {

using namespace cmd;

constexpr const char* kFile = "&File";
constexpr const char* kExport = "&File/Export";
constexpr const char* kEfficiency = "&File/Efficiency";
constexpr const char* kEdit = "&Edit";
constexpr const char* kDataArray = "&Edit/Data Array";
constexpr const char* kData = "&Data";
constexpr const char* kFit = "&Data/Fit";
constexpr const char* kView = "&View";
constexpr const char* kAdet = "&View/ADET View";
constexpr const char* kGraphic = "&Graphic";
constexpr const char* kTools = "&Options";
constexpr const char* kWindow = "&Window";
constexpr const char* kHelp = "&Help";

constexpr CommandEntry E(int id, const char* text, const char* menu, const char* prompt = "",
                         bool checkable = false) {
  return CommandEntry{id, text, menu, prompt, checkable};
}
constexpr CommandEntry Sep(const char* menu) { return CommandEntry{0, "", menu, "", false}; }
// A command whose key the focused view handles.
constexpr CommandEntry ViewKey(int id, const char* text, const char* menu, const char* prompt) {
  return CommandEntry{id, text, menu, prompt, false, true};
}

// The recent-file placeholders carry no text: the lists fill them.
#define KESTREL_RECENT(first, menu)                                                                     \
  E(first + 0, "", menu), E(first + 1, "", menu), E(first + 2, "", menu), E(first + 3, "", menu),       \
      E(first + 4, "", menu), E(first + 5, "", menu), E(first + 6, "", menu), E(first + 7, "", menu),   \
      E(first + 8, "", menu), E(first + 9, "", menu), E(first + 10, "", menu), E(first + 11, "", menu), \
      E(first + 12, "", menu), E(first + 13, "", menu), E(first + 14, "", menu), E(first + 15, "", menu)

constexpr auto kTable = std::to_array<CommandEntry>({
    E(kNew, "&New\tCtrl+N", kFile, "Create a new document"),
    E(kOpen, "&Open...\tCtrl+O", kFile, "Open a NeXus file"),
    E(kOpenCurrentFile, "Open Current File", kFile, "Open the newest file of the raw data directory"),
    E(kAppend, "Append...", kFile, "Append further measurements to the file"),
    E(kClose, "&Close", kFile, "Close the active document"),
    E(kCloseAll, "Close All", kFile, "Close every view"),
    Sep(kFile),
    E(kSave, "&Save\tCtrl+S", kFile, "Save the active document"),
    E(kSaveAs, "Save &As...", kFile, "Save the active document under a new name"),
    E(kExportFullprof, "Fullprof (Instrument 10)", kExport),
    E(kExportPlover, "Plover", kExport),
    E(kExportHdf5, "HDF5", kExport),
    E(kExportPovRay, "POV Raytracer", kExport),
    E(kExportBitmap, "Bitmap", kExport),
    E(kExportTupleCsv, "Tuple csv", kExport),
    E(kExportArrayCsv, "Array csv", kExport),
    E(kEfficiencyOpen, "Open...", kEfficiency, "Load an efficiency file into the document"),
    E(kEfficiencyMultiOpen, "Multi Open ...", kEfficiency, "Load an efficiency file into several documents"),
    Sep(kEfficiency),
    KESTREL_RECENT(kEfficiencyRecentFirst, kEfficiency),
    Sep(kEfficiency),
    E(kEfficiencySave, "Save...", kEfficiency),
    E(kCreateEfficiency, "Create Efficiency", kEfficiency),
    Sep(kFile),
    E(kPrint, "&Print...\tCtrl+P", kFile, "Print the active view"),
    E(kPrintDirect, "Print Direct", kFile, "Print the active view on the chosen printer without asking"),
    E(kPrintPreview, "Print Pre&view", kFile, "Show how the active view prints"),
    E(kPrintSetup, "P&rint Setup...", kFile, "Choose the printer"),
    Sep(kFile),
    KESTREL_RECENT(kRecentFirst, kFile),
    Sep(kFile),
    E(kExit, "E&xit", kFile, "Quit the application"),

    E(kEditUndo, "&Undo\tCtrl+Z", kEdit),
    Sep(kEdit),
    E(kEditCut, "Cu&t\tCtrl+X", kEdit),
    E(kEditCopy, "&Copy\tCtrl+C", kEdit),
    E(kEditPaste, "&Paste\tCtrl+V", kEdit),
    E(kEditClear, "Delete\tDel", kEdit),
    E(kEditSelectAll, "Select &All", kEdit),
    Sep(kEdit),
    E(kEditFind, "&Find...", kEdit),
    E(kEditRepeat, "Find &Next\tF3", kEdit),
    E(kEditReplace, "&Replace...", kEdit),
    Sep(kEdit),
    E(kCopyDataTuple, "Copy Data Tuple", kEdit),
    E(kCopyDataArray, "Copy Data Array", kEdit),
    E(kCopyGraphicMeta, "Copy Graphic (Meta File)", kEdit),
    E(kCopyBitmap, "Copy Bitmap\tCtrl+Alt+C", kEdit),
    Sep(kEdit),
    E(kDataArrayCopy, "Copy", kDataArray),
    E(kDataArrayCutOut, "Cut Out", kDataArray),
    E(kEditbox, "Editbox", kEdit),

    E(kQ4Alignment, "Q4 Alignment", kData, "Fit the instrument's alignment"),
    E(kDetectorTransformations, "Detector Transformations", kData),
    E(kAllAdetView, "All ADET View", kData),
    E(kPowderDirect, "Powder Diffraction (direct)", kData),
    E(kPowderDialog, "Powder Diffraction ...", kData),
    Sep(kData),
    E(kIntersection, "Intersection", kData),
    E(kSum, "Sum", kData),
    E(kFitBackground, "Background", kFit),
    Sep(kData),
    E(kFlipHorizontal, "Flip horizontal", kData),
    E(kFlipVertical, "Flip vertical", kData),
    E(kFillLinear, "Fill with linear values", kData),
    E(kDuplicate, "Duplicate", kData),
    Sep(kData),
    E(kCleanUp, "Clean Up", kData, "Release the large datasets of the document"),

    E(kToolbar, "&Toolbar", kView, "Show or hide the toolbar", true),
    E(kStatusBar, "&Status Bar", kView, "Show or hide the status bar", true),
    Sep(kView),
    E(kTreeView, "Tree View", kView, "Open another tree view"),
    E(kView2D, "2D View", kView, "Open a 2D view of the selected node"),
    E(kViewCreate2, "Color View", kView, "Open a colour map of the selected node"),
    E(kViewCreate8, "Data List View", kView, "Open a table of the selected node"),
    E(kViewCreate6, "Standard", kAdet),
    E(kViewCreate7, "Standard+Eff", kAdet),
    E(kViewCreate3, "DetX-DetY", kAdet),
    E(kViewCreate4, "DetX-Step", kAdet),
    E(kViewCreate5, "DetY-Step", kAdet),
    E(kRefresh, "Refresh", kView, "Update the view"),
    Sep(kView),
    E(kGraphicParameter, "Graphic Parameter", kView),
    E(kExperimentParameter, "Experiment Parameter", kView),
    E(kPowderParameter, "Powder Parameter", kView),
    Sep(kView),
    E(kSigmaMap, "Sigma Map", kView),
    E(kSingleCrystalBar, "Single Crystal Bar", kView),
    Sep(kView),
    E(kThreadQueue, "Thread Queue", kView, "Show the Thread Queue", true),
    E(kDeleteDialog, "Delete Dialog", kView, "", true),

    E(kColorMenu, "ColorMenue", kGraphic, "Edit the colour scale of the view"),
    E(kMaximumSearch, "Maximum Search", kGraphic, "Search the maximum near the mouse", true),
    E(kLineIntersection, "Line Intersection", kGraphic, "Draw a line to intersect the map along it", true),
    Sep(kGraphic),
    ViewKey(kPreviousSlice, "Links\tLeft", kGraphic, "Show the previous slice"),
    ViewKey(kNextSlice, "Rechts\tRight", kGraphic, "Show the next slice"),
    ViewKey(kSliceBack10, "10 Slices Back\tShift+Left", kGraphic, "Go back ten slices"),
    ViewKey(kSliceForward10, "10 Slices Forward\tShift+Right", kGraphic, "Go forward ten slices"),
    ViewKey(kSecondUp, "Second Index Up\tPgUp", kGraphic, "Raise the second index"),
    ViewKey(kSecondDown, "Second Index Down\tPgDown", kGraphic, "Lower the second index"),

    E(kOptions, "Options", kTools, "Edit the application options"),
    E(kAutomaticLogfile, "Automatic Logfile", kTools, "Set up the automatic protocol"),
    Sep(kTools),
    E(kGenerateDataBase, "Generate Data Base", kTools),
    E(kNxInstrument, "NXinstrument ...", kTools),
    Sep(kTools),
    E(kSetFont, "Set Font", kTools),

    E(kWindowNew, "&New Window", kWindow, "Open another window for the active document"),
    E(kWindowCascade, "&Cascade", kWindow, "Arrange windows so they overlap"),
    E(kWindowTileHorz, "&Tile", kWindow, "Arrange windows as non-overlapping tiles"),
    E(kWindowArrange, "&Arrange Icons", kWindow, "Arrange icons at the bottom of the window"),
    E(kAllToIcons, "All to Icons", kWindow, "Minimise every window"),

    E(kAbout, "&About Kestrel...", kHelp, "Display program information and version"),
});

#undef KESTREL_RECENT

constexpr auto kToolbarButtons = std::to_array<int>({
    kNew, kOpen, kOpenCurrentFile, kSave, 0, kEditCut, kEditCopy, kEditPaste, 0, kPrint, 0, kTreeView,
    kViewCreate2, kViewCreate8, kAllAdetView, 0, kThreadQueue, 0, kAbout,
});

}  // namespace

std::span<const CommandEntry> CommandTable() { return kTable; }

const CommandEntry* FindCommand(int id) {
  if (id == 0) return nullptr;
  for (const CommandEntry& entry : kTable)
    if (entry.id == id) return &entry;
  return nullptr;
}

std::span<const int> ToolbarCommands() { return kToolbarButtons; }

}  // namespace kestrel
