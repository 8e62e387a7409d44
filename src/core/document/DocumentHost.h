#pragma once
// What a document needs of the application around it. The desktop program's
// application implements it; tests use a small stand-in.

#include <string>

namespace kestrel {

class AppOptions;
class CKestrelDoc;
class NexusThread;

class DocumentHost {
 public:
  virtual ~DocumentHost() = default;
  // The one loader thread of the application.
  virtual NexusThread& Loader() = 0;
  virtual AppOptions& Options() = 0;
  // Adds a name to the efficiency recent-file list / removes it again.
  virtual void AddToRecentEfficiencyList(const std::string& fileName) = 0;
  virtual void RemoveFromRecentEfficiencyList(const std::string& fileName) = 0;
  // The document cannot stay open (its file failed to open, or a second tree
  // arrived). The application closes it later, outside the caller's stack.
  virtual void RequestClose(CKestrelDoc* document) = 0;
  // The document's path name changed (it now works on a copy).
  virtual void PathNameChanged(CKestrelDoc* document) = 0;
  // A save of the document ended (the user was told of a failure already).
  virtual void SaveFinished(CKestrelDoc*, bool /*saved*/) {}
  // The document's modified flag changed.
  virtual void ModifiedChanged(CKestrelDoc*) {}
};

}  // namespace kestrel
