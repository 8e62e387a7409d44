/*
 * Holds the program's commands as one compile-time array, built from the small helpers E, Sep and
 * ViewKey plus a macro that stamps out sixteen empty recent-file slots, and a second array of
 * toolbar ids. CommandTable and ToolbarCommands only hand out read-only spans over these arrays.
 * FindCommand looks an id up by scanning the table from the front. Nothing here changes after
 * compilation, so the spans and pointers handed out stay valid for the whole run. Every id used
 * comes from the cmd namespace; the table assigns none of its own.
 */
#include "app/CommandTable.h"

#include <array>

#include "app/CommandIds.h"

namespace kestrel {
namespace {

using namespace cmd;

// The path of a submenu starts with the path of the menu that holds it, then "/" and its own
// title.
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
// The constant is named kTools, but the menu title it gives reads "&Options"; every entry below
// given kTools carries that path.
constexpr const char* kTools = "&Options";
constexpr const char* kWindow = "&Window";
constexpr const char* kHelp = "&Help";

// An ordinary command: the prompt defaults to empty and checkable to false, and viewKey keeps its
// default false because only five values are given.
constexpr CommandEntry E(int id, const char* text, const char* menu, const char* prompt = "",
                         bool checkable = false) {
  return CommandEntry{id, text, menu, prompt, checkable};
}
// A separator: id 0 is what marks it, and menu names the menu that gets the line. Many separators
// share id 0, which is why FindCommand refuses that id.
constexpr CommandEntry Sep(const char* menu) { return CommandEntry{0, "", menu, "", false}; }
// A command whose key the focused view handles.
constexpr CommandEntry ViewKey(int id, const char* text, const char* menu, const char* prompt) {
  // The sixth value sets viewKey; checkable stays false, so no slice key can be a toggle.
  return CommandEntry{id, text, menu, prompt, false, true};
}

// The recent-file placeholders carry no text: the lists fill them.
#define KESTREL_RECENT(first, menu)                                                                     \
  E(first + 0, "", menu), E(first + 1, "", menu), E(first + 2, "", menu), E(first + 3, "", menu),       \
      E(first + 4, "", menu), E(first + 5, "", menu), E(first + 6, "", menu), E(first + 7, "", menu),   \
      E(first + 8, "", menu), E(first + 9, "", menu), E(first + 10, "", menu), E(first + 11, "", menu), \
      E(first + 12, "", menu), E(first + 13, "", menu), E(first + 14, "", menu), E(first + 15, "", menu)

// std::to_array takes the length from the list, so adding or removing a line needs no count to be
// updated. Each KESTREL_RECENT line expands to sixteen entries with ids first to first + 15 and
// empty text. Entries of a submenu are listed among those of its parent: the kExport and
// kEfficiency lines come between Save As and the separator before Print, and the kDataArray lines
// between Copy Bitmap and Editbox. An id written twice would only ever be found at its first place
// by FindCommand.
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
    E(kExportFullprof, "Fullprof (Instrument 10)", kExport,
      "Write the active line view's curves as Fullprof (instrument 10) column files"),
    E(kExportPlover, "Plover", kExport,
      "Write the active view's map as a Plover block file"),
    E(kExportHdf5, "HDF5", kExport,
      "Write the active view's map (axes, values, references) into an HDF5 file"),
    E(kExportPovRay, "POV Raytracer", kExport,
      "Write the active 3D map as POV-Ray include and density files"),
    E(kExportBitmap, "Bitmap", kExport,
      "Save the active view's picture as BMP or PNG (one file per slice)"),
    E(kExportTupleCsv, "Tuple csv", kExport,
      "Write the active view's map as CSV lines of coordinates and value"),
    E(kExportArrayCsv, "Array csv", kExport,
      "Write the active view's map as CSV tables, one per slice"),
    E(kEfficiencyOpen, "Open...", kEfficiency, "Load an efficiency file into the document"),
    E(kEfficiencyMultiOpen, "Multi Open ...", kEfficiency, "Load an efficiency file into several documents"),
    Sep(kEfficiency),
    KESTREL_RECENT(kEfficiencyRecentFirst, kEfficiency),
    Sep(kEfficiency),
    E(kEfficiencySave, "Save...", kEfficiency,
      "Save the efficiency computed in the active efficiency view as an XML file"),
    E(kCreateEfficiency, "Create Efficiency", kEfficiency,
      "Compute the detector efficiency from the selected powder measurement"),
    Sep(kFile),
    E(kPrint, "&Print...\tCtrl+P", kFile, "Print the active view"),
    E(kPrintDirect, "Print Direct", kFile, "Print the active view on the chosen printer without asking"),
    E(kPrintPreview, "Print Pre&view", kFile, "Show how the active view prints"),
    E(kPrintSetup, "P&rint Setup...", kFile, "Choose the printer"),
    Sep(kFile),
    KESTREL_RECENT(kRecentFirst, kFile),
    Sep(kFile),
    E(kExit, "E&xit", kFile, "Quit the application"),

    E(kEditUndo, "&Undo\tCtrl+Z", kEdit,
      "Undo the last edit in the edit view"),
    Sep(kEdit),
    E(kEditCut, "Cu&t\tCtrl+X", kEdit,
      "Cut the selection to the clipboard"),
    E(kEditCopy, "&Copy\tCtrl+C", kEdit,
      "Copy the selection (in plot views: the picture) to the clipboard"),
    E(kEditPaste, "&Paste\tCtrl+V", kEdit,
      "Paste the clipboard's text"),
    E(kEditClear, "Delete\tDel", kEdit,
      "Delete the selection"),
    E(kEditSelectAll, "Select &All", kEdit,
      "Select the whole text"),
    Sep(kEdit),
    E(kEditFind, "&Find...", kEdit,
      "Find a text in the edit view"),
    E(kEditRepeat, "Find &Next\tF3", kEdit,
      "Find the next occurrence"),
    E(kEditReplace, "&Replace...", kEdit,
      "Replace a text in the edit view"),
    Sep(kEdit),
    E(kCopyDataTuple, "Copy Data Tuple", kEdit,
      "Copy the zoomed window's cells as lines of X, Y and value"),
    E(kCopyDataArray, "Copy Data Array", kEdit,
      "Copy the zoomed window's cells as a table"),
    E(kCopyGraphicMeta, "Copy Graphic (Meta File)", kEdit,
      "Copy the active view's picture as a scalable drawing (SVG)"),
    E(kCopyBitmap, "Copy Bitmap\tCtrl+Alt+C", kEdit,
      "Copy the active view's picture as a bitmap"),
    Sep(kEdit),
    E(kDataArrayCopy, "Copy", kDataArray,
      "Copy a frame of another dataset into the selected frame stack (the original stays as _copy)"),
    E(kDataArrayCutOut, "Cut Out", kDataArray,
      "Delete one frame of the selected frame stack (the original stays as _copy)"),
    E(kEditbox, "Editbox", kEdit,
      "Edit the selected value of the tree"),

    E(kQ4Alignment, "Q4 Alignment", kData, "Fit the instrument's alignment"),
    E(kDetectorTransformations, "Detector Transformations", kData,
      "Transform the linear detectors' frames into angle or reciprocal space"),
    E(kAllAdetView, "All ADET View", kData,
      "Show the area detectors' frames in one colour map (All ADet View)"),
    E(kPowderDirect, "Powder Diffraction (direct)", kData,
      "Open the powder diagram (2θ, intensity) of the selected measurement"),
    E(kPowderDialog, "Powder Diffraction ...", kData,
      "Choose the powder diagram's step, rows and detectors, then open it"),
    Sep(kData),
    E(kIntersection, "Intersection", kData,
      "Cut the active map along a line (start, end, width and points in a dialog)"),
    E(kSum, "Sum", kData,
      "Sum the colour map over the zoomed window (one sum per slice when there are several)"),
    E(kFitBackground, "Background", kFit,
      "Fit a radial background to the active map"),
    Sep(kData),
    E(kFlipHorizontal, "Flip horizontal", kData,
      "Not available in this version"),
    E(kFlipVertical, "Flip vertical", kData,
      "Not available in this version"),
    E(kFillLinear, "Fill with linear values", kData,
      "Not available in this version"),
    E(kDuplicate, "Duplicate", kData,
      "Not available in this version"),
    Sep(kData),
    E(kCleanUp, "Clean Up", kData, "Release the large datasets of the document"),

    E(kToolbar, "&Toolbar", kView, "Show or hide the toolbar", true),
    E(kStatusBar, "&Status Bar", kView, "Show or hide the status bar", true),
    Sep(kView),
    E(kTreeView, "Tree View", kView, "Open another tree view"),
    E(kView2D, "2D View", kView, "Open a 2D view of the selected node"),
    E(kViewCreate2, "Color View", kView, "Open a colour map of the selected node"),
    E(kViewCreate8, "Data List View", kView, "Open a table of the selected node"),
    E(kViewCreate6, "Standard", kAdet,
      "The All ADet View of the detectors"),
    E(kViewCreate7, "Standard+Eff", kAdet,
      "The standard projection with the detector efficiency applied"),
    E(kViewCreate3, "DetX-DetY", kAdet,
      "Project the area detectors onto the XY plane (detector X against detector Y)"),
    E(kViewCreate4, "DetX-Step", kAdet,
      "Project the area detectors onto the XZ plane (detector X against the scan step)"),
    E(kViewCreate5, "DetY-Step", kAdet,
      "Project the area detectors onto the YZ plane (detector Y against the scan step)"),
    E(kRefresh, "Refresh", kView, "Update the view"),
    Sep(kView),
    E(kGraphicParameter, "Graphic Parameter", kView,
      "Edit the active view's axes, titles, colours and ranges"),
    E(kExperimentParameter, "Experiment Parameter", kView,
      "Edit the beam, lattice, sample, corrections and detector values"),
    E(kPowderParameter, "Powder Parameter", kView,
      "Edit the powder diagram's parameters"),
    Sep(kView),
    E(kSigmaMap, "Sigma Map", kView,
      "Not available in this version"),
    E(kSingleCrystalBar, "Single Crystal Bar", kView,
      "Not available in this version"),
    Sep(kView),
    E(kThreadQueue, "Thread Queue", kView, "Show the Thread Queue", true),
    E(kDeleteDialog, "Delete Dialog", kView, "Show or hide the dialog of the regions removed from the data", true),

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
    E(kGenerateDataBase, "Generate Data Base", kTools,
      "Cut a key range and columns out of the instrument's measurement table"),
    E(kNxInstrument, "NXinstrument ...", kTools,
      "Edit the instrument definitions that describe the NeXus files"),
    Sep(kTools),
    E(kSetFont, "Set Font", kTools,
      "Choose the font of the edit and list views"),

    E(kWindowNew, "&New Window", kWindow, "Open another window for the active document"),
    E(kWindowCascade, "&Cascade", kWindow, "Arrange windows so they overlap"),
    E(kWindowTileHorz, "&Tile", kWindow, "Arrange windows as non-overlapping tiles"),
    E(kWindowArrange, "&Arrange Icons", kWindow, "Arrange icons at the bottom of the window"),
    E(kAllToIcons, "All to Icons", kWindow, "Minimise every window"),

    E(kUserGuide, "User &Guide\tF1", kHelp,
      "Read the user guide: the menus, the files Kestrel expects and how to work with them"),
    E(kAbout, "&About Kestrel...", kHelp, "Display program information and version"),
});

#undef KESTREL_RECENT

// The toolbar's buttons as command ids, left to right, with 0 where a separator goes: fourteen
// buttons in six groups. Every nonzero id here also has an entry in kTable, so FindCommand returns
// its text and prompt; kThreadQueue's entry is the one checkable button.
constexpr auto kToolbarButtons = std::to_array<int>({
    kNew, kOpen, kOpenCurrentFile, kSave, 0, kEditCut, kEditCopy, kEditPaste, 0, kPrint, 0, kTreeView,
    kViewCreate2, kViewCreate8, kAllAdetView, 0, kThreadQueue, 0, kAbout,
});

}  // namespace

// A view over the static array, so it never dangles. It holds every entry in table order,
// separators and empty recent-file slots included.
std::span<const CommandEntry> CommandTable() { return kTable; }

// Scans the table from the front, one comparison per entry, and yields the first entry with that
// id. The returned pointer points into the static table and stays valid. Ids of recent-file slots
// are found too, with empty text.
const CommandEntry* FindCommand(int id) {
  // Every separator carries id 0, so without this check the first separator (the one after Close
  // All) would come back as if it were a command.
  if (id == 0) return nullptr;
  for (const CommandEntry& entry : kTable)
    if (entry.id == id) return &entry;
  return nullptr;
}

// The zeros come back as they stand; a caller that passes one to FindCommand gets null.
std::span<const int> ToolbarCommands() { return kToolbarButtons; }

}  // namespace kestrel
