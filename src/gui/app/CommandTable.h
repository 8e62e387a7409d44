#pragma once
// The one table of the program's commands: id, menu text (with "\t" and the
// accelerator), where the command sits in the menus, its prompt and whether
// the toolbar repeats it. Menus and toolbar are built from it.

#include <span>

namespace kestrel {

struct CommandEntry {
  int id;              // 0: a separator in `menu`
  const char* text;    // menu text; "\t" separates the accelerator
  const char* menu;    // menu path: "&File", "&File/Export"
  const char* prompt;  // status-bar prompt; may be empty
  bool checkable = false;
  // The key after "\t" belongs to the view that has the focus (the slice
  // keys of the plot views): the menu shows it, but it is no shortcut of
  // the main window, so that trees and text keep their arrow keys.
  bool viewKey = false;
};

// Every command in menu order. The recent-file entries and the window list
// are filled in by the main window where their placeholders stand.
std::span<const CommandEntry> CommandTable();
// The entry of a command; null when it is not in the table.
const CommandEntry* FindCommand(int id);
// The toolbar's commands in order; 0 is a separator.
std::span<const int> ToolbarCommands();

}  // namespace kestrel
