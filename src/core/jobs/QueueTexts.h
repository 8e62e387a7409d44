#pragma once
// The texts and layout of the thread queue's dialog, for the desktop program.

#include <array>
#include <string_view>

namespace kestrel {

struct QueueColumn {
  std::string_view title;
  int width;
  bool rightAligned;
};

inline constexpr std::string_view kQueueDialogTitle = "Thread Q";

inline constexpr std::array<QueueColumn, 7> kQueueColumns = {{
    {"Position", 30, true},
    {"Thread_ID", 30, true},
    {"Priority", 50, true},
    {"Window", 50, false},
    {"Type", 50, true},
    {"Status", 90, true},
    {"Thread Prio", 40, true},
}};

// The "Window" column of every row.
inline constexpr std::string_view kQueueWindowText = "<Nicht vorhanden>";
// What the priority lists show for a row without an item.
inline constexpr std::string_view kQueueNoItemText = "<None>";

// Button texts of the dialog's commands.
inline constexpr std::string_view kQueueOkText = "OK";
inline constexpr std::string_view kQueueUpdateText = "Update";
inline constexpr std::string_view kQueueFinishText = "Thread finishing";
inline constexpr std::string_view kQueueStopText = "Immediately Stop";
inline constexpr std::string_view kQueueDestroyText = "Destroy";
inline constexpr std::string_view kQueueUpText = "Position up";
inline constexpr std::string_view kQueueDownText = "Position down";
inline constexpr std::string_view kQueueHaltText = "Halt/Restart";
inline constexpr std::string_view kQueueTestText = "Test";
inline constexpr std::string_view kQueueResultsText = "Results";

// Main menu entry that shows the dialog, and its prompt.
inline constexpr std::string_view kQueueMenuText = "Thread Queue";
inline constexpr std::string_view kQueueMenuPrompt = "Show the Thread Queue";

// Shown when no further job can be given an ID.
inline constexpr std::string_view kQueueFullMessage =
    "Es können keine weiteren Aufträge\n angenommen werden, solange nicht alle Aufträge "
    "abgearbeitet sind.";

}  // namespace kestrel
