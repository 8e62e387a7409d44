#pragma once
// What the loader thread tells the user interface about a document.

#include <string>

namespace kestrel {

class NXattribute;

// Notification codes of the loader thread.
namespace nexusnotify {
inline constexpr int kOpened = 1;             // file opened and scanned, or efficiency file read
inline constexpr int kCopyMade = 2;           // the document now works on a copy under a new name
inline constexpr int kTreeChanged = 3;        // the tree structure changed (start and end of an append)
inline constexpr int kSaved = 4;              // a save request ended: detail "" when saved, else the message
inline constexpr int kOpenFailed = 101;       // the file cannot be opened
inline constexpr int kStructureError = 102;   // the document already had a tree
inline constexpr int kNodeChanged = 1059;     // one node's data changed state
}  // namespace nexusnotify

struct NexusNotification {
  void* document = nullptr;     // the document the notification is for
  int code = 0;                 // one of nexusnotify
  NXattribute* node = nullptr;  // the node, for kNodeChanged
  std::string detail;           // why an open failed (kOpenFailed), why a save failed (kSaved), else empty
};

}  // namespace kestrel
