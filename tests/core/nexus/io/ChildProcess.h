#pragma once
// Test helper: runs a function in a forked child and collects its text output,
// so that a library crash in the child cannot take the test down.

#include <functional>
#include <string>

namespace kestrel::test {

struct ChildResult {
  bool finished = false;  // exited normally with status 0
  std::string output;     // what the function returned (possibly partial)
  std::string how;        // "exit N", "signal N" or "fork failed"
};

// The child writes what `work` returns to a pipe and exits; it is killed after
// `timeoutSeconds`.
ChildResult RunInChild(const std::function<std::string()>& work, unsigned timeoutSeconds = 120);

}  // namespace kestrel::test

namespace kestrel::test {

// The NeXus API's own traversal of a file (DumpNexus over NapiFile), made in a
// forked child. finished is false when the NeXus API crashed or hung.
ChildResult NapiReferenceDump(const std::string& path);

}  // namespace kestrel::test
