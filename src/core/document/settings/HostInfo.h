#pragma once
// What the protocol log says about the machine, the user and the process.

#include <string>

namespace kestrel {

// The memory figures of the log lines, in KiB: the process's resident memory
// and its virtual size (from /proc/self/status; 0 when unknown).
struct MemoryStatus {
  unsigned long residentKb = 0;
  unsigned long virtualKb = 0;
};

// The login name of the effective user (the password database, else $USER);
// empty when neither knows it.
std::string CurrentUserName();

// The host name with its domain when known ("host.example.org"): a host name
// that already holds a dot as it is, else host + "." + the system's domain
// name, else the fully qualified name the resolver gives; the bare host name
// when no domain is known.
std::string CurrentComputerName();

MemoryStatus CurrentMemoryStatus();

}  // namespace kestrel
