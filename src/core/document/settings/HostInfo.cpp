/*
 * Gathers what the protocol log records about its surroundings: the user name, a host name
 * completed with its domain where one is known, and the process's memory from /proc/self/status.
 * Every function returns an empty string or zero values when the system cannot tell, instead of
 * failing.
 */
#include "document/settings/HostInfo.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace kestrel {
namespace {

bool KnownDomain(const std::string& domain) {
  // "(none)" and "localdomain" are treated like an empty domain, so they are never appended.
  return !domain.empty() && domain != "(none)" && domain != "localdomain";
}

unsigned long StatusField(const std::string& text, const char* name) {
  std::istringstream lines(text);
  std::string line;
  const std::size_t length = std::strlen(name);
  while (std::getline(lines, line)) {
    // Matches only the exact field name before the colon. strtoul skips the spaces and stops at "
    // kB": "VmRSS:   51234 kB" gives 51234, and a missing field gives 0.
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
      return std::strtoul(line.c_str() + length + 1, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

std::string CurrentUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf can return -1 when there is no limit, so a fixed size is used instead.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  // Used only when the password entry gives no name; empty when USER is unset too.
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string CurrentComputerName() {
  char buffer[256] = {};
  // One byte is held back so the zeroed buffer stays terminated even if the name is cut.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
  const std::string host = buffer;
  // A name that already contains a dot is taken as complete.
  if (host.empty() || host.find('.') != std::string::npos) return host;

  char domain[256] = {};
  if (getdomainname(domain, sizeof domain - 1) == 0 && KnownDomain(domain)) return host + "." + domain;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  std::string name = host;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result) {
    if (result->ai_canonname) {
      const std::string canonical = result->ai_canonname;
      // The canonical name is accepted only as the host itself plus a known domain: "pc1" becomes
      // "pc1.lan", but an unrelated alias such as "gw.lan" is ignored.
      if (canonical.size() > host.size() + 1 && canonical.compare(0, host.size(), host) == 0 &&
          canonical[host.size()] == '.' && KnownDomain(canonical.substr(host.size() + 1))) {
        name = canonical;
      }
    }
    freeaddrinfo(result);
  }
  return name;
}

MemoryStatus CurrentMemoryStatus() {
  std::ifstream file("/proc/self/status");
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  // Both fields come from one read of the file, as resident and virtual size in kB.
  return {StatusField(text.str(), "VmRSS"), StatusField(text.str(), "VmSize")};
}

}  // namespace kestrel
