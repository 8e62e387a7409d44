/*
 * Defines the integer ids that menus, toolbar and accelerators use to name commands, grouped as
 * the menus are. The values come from two bands: 57600 to 59393, and 32771 to 32940. No two
 * constants here share a value. Two First/Last pairs mark inclusive blocks of ids used as ranges
 * rather than single commands.
 */
#pragma once
// Command ids of menus, toolbar and accelerators. The numbers are the
// program's own and stay fixed: other parts (and stored settings) rely on
// them. A QAction carries its id as object name "cmd<id>" and as data.

namespace kestrel::cmd {

// File
inline constexpr int kNew = 57600;
inline constexpr int kOpen = 57601;
// kOpenCurrentFile sits in the lower band although its neighbours are in the upper one; each value
// is fixed and unrelated to its position in this list.
inline constexpr int kOpenCurrentFile = 32794;
// Together with kRecentLast this is an inclusive block of 16 consecutive ids (57616 to 57631). No
// other constant here falls inside it, so a range test cannot match another command.
inline constexpr int kRecentFirst = 57616;  // to 57631
inline constexpr int kRecentLast = 57631;
inline constexpr int kAppend = 32859;
inline constexpr int kSave = 57603;
inline constexpr int kSaveAs = 57604;
inline constexpr int kExportFullprof = 32835;
inline constexpr int kExportPlover = 32836;
inline constexpr int kExportHdf5 = 32873;
inline constexpr int kExportPovRay = 32874;
inline constexpr int kExportBitmap = 32880;
inline constexpr int kExportTupleCsv = 32926;
inline constexpr int kExportArrayCsv = 32927;
inline constexpr int kEfficiencyOpen = 32867;
inline constexpr int kEfficiencyMultiOpen = 32929;
// An inclusive block of 16 ids, 32841 to 32856, with the same property: no other constant in this
// file lies between the two bounds.
inline constexpr int kEfficiencyRecentFirst = 32841;  // to 32856
inline constexpr int kEfficiencyRecentLast = 32856;
inline constexpr int kEfficiencySave = 32828;
inline constexpr int kCreateEfficiency = 32825;
inline constexpr int kPrint = 57607;
inline constexpr int kPrintPreview = 57609;
inline constexpr int kPrintSetup = 57606;
inline constexpr int kPrintDirect = 57608;
inline constexpr int kCloseAll = 32868;
inline constexpr int kClose = 57602;
inline constexpr int kExit = 57665;
// Edit
inline constexpr int kEditClear = 57632;
// The edit ids run from 57632 to 57643 with gaps at 57638 and 57639, which no constant here uses.
inline constexpr int kEditClearAll = 57633;
inline constexpr int kEditCopy = 57634;
inline constexpr int kEditCut = 57635;
inline constexpr int kEditFind = 57636;
inline constexpr int kEditPaste = 57637;
inline constexpr int kEditRepeat = 57640;
inline constexpr int kEditReplace = 57641;
inline constexpr int kEditSelectAll = 57642;
inline constexpr int kEditUndo = 57643;
inline constexpr int kCopyDataTuple = 32809;
inline constexpr int kCopyDataArray = 32832;
inline constexpr int kCopyGraphicMeta = 32878;
inline constexpr int kCopyBitmap = 32879;
inline constexpr int kDataArrayCopy = 32931;
inline constexpr int kDataArrayCutOut = 32932;
inline constexpr int kEditbox = 32865;
// Data and views
inline constexpr int kQ4Alignment = 32806;
inline constexpr int kDetectorTransformations = 32860;
inline constexpr int kAllAdetView = 32862;
inline constexpr int kPowderDirect = 32837;
inline constexpr int kPowderDialog = 32838;
inline constexpr int kCleanUp = 32924;
inline constexpr int kFitBackground = 32911;
inline constexpr int kFlipHorizontal = 32796;
inline constexpr int kFlipVertical = 32797;
inline constexpr int kFillLinear = 32798;
inline constexpr int kDuplicate = 32799;
inline constexpr int kIntersection = 32928;
inline constexpr int kSum = 32815;
inline constexpr int kGraphicParameter = 32774;
inline constexpr int kExperimentParameter = 32782;
inline constexpr int kPowderParameter = 32839;
inline constexpr int kView2D = 32773;
inline constexpr int kViewCreate2 = 32777;
inline constexpr int kViewCreate3 = 32898;
inline constexpr int kViewCreate4 = 32896;
inline constexpr int kViewCreate5 = 32897;
inline constexpr int kViewCreate6 = 32894;
inline constexpr int kViewCreate7 = 32907;
inline constexpr int kViewCreate8 = 32779;
inline constexpr int kTreeView = 32781;
inline constexpr int kRefresh = 32793;
inline constexpr int kSigmaMap = 32922;
inline constexpr int kSingleCrystalBar = 32875;
// Graphic: the commands of the plot views (colour page, mouse modes, slices)
inline constexpr int kColorMenu = 32786;
// The two mouse-mode toggles are ids of their own, separate from the slice-stepping commands
// below.
inline constexpr int kMaximumSearch = 32886;     // toggle: mouse mode 5
inline constexpr int kLineIntersection = 32863;  // toggle: mouse mode 7
inline constexpr int kPreviousSlice = 32790;     // Left
inline constexpr int kNextSlice = 32792;         // Right
// The Shift variants step ten slices at a time, paired with the single-step commands above on the
// same arrow keys.
inline constexpr int kSliceBack10 = 32817;       // Shift+Left
inline constexpr int kSliceForward10 = 32816;    // Shift+Right
inline constexpr int kSecondUp = 32820;          // Page Up
inline constexpr int kSecondDown = 32821;        // Page Down
// View, tools, window, help
inline constexpr int kToolbar = 59392;
inline constexpr int kStatusBar = 59393;
inline constexpr int kThreadQueue = 32771;
inline constexpr int kDeleteDialog = 32902;
inline constexpr int kOptions = 32776;
inline constexpr int kAutomaticLogfile = 32824;
inline constexpr int kGenerateDataBase = 32866;
inline constexpr int kNxInstrument = 32870;
inline constexpr int kSetFont = 32923;
inline constexpr int kAbout = 57664;
inline constexpr int kUserGuide = 32940;  // "User Guide": the guide's pages in a window
// The four window-layout commands are consecutive, 57648 to 57651. kAllToIcons belongs to the same
// menu but lies in the lower band.
inline constexpr int kWindowNew = 57648;
inline constexpr int kWindowArrange = 57649;
inline constexpr int kWindowCascade = 57650;
inline constexpr int kWindowTileHorz = 57651;
inline constexpr int kAllToIcons = 32869;

}  // namespace kestrel::cmd
