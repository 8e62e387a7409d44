/*
 * Runs a function in a forked child and brings the text it returns back to the parent through a
 * pipe, so a crash or hang inside the function ends only the child. NapiReferenceDump uses it to
 * take the NeXus API's dump of a file.
 */
#include "ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace kestrel::test {

ChildResult RunInChild(const std::function<std::string()>& work, unsigned timeoutSeconds) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.how = "pipe failed";
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    result.how = "fork failed";
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    // SIGALRM's default action ends a hung child, which the parent then reports as "signal N".
    alarm(timeoutSeconds);
    const std::string text = work();
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    // _exit skips the atexit handlers and stdio flushing that the child inherited from the parent.
    _exit(0);
  }
  // Closing the parent's write end lets read return 0 once the child has exited.
  close(fds[1]);
  char buffer[65536];
  // Reading to end of file before waitpid keeps a child with large output from blocking on a full
  // pipe.
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.finished = WEXITSTATUS(status) == 0;
    result.how = "exit " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.how = "signal " + std::to_string(WTERMSIG(status));
  }
  return result;
}

}  // namespace kestrel::test

#include "NexusDump.h"
#include "nexus/io/NapiFile.h"

namespace kestrel::test {

ChildResult NapiReferenceDump(const std::string& path) {
  return RunInChild([&] {
    std::string error;
    auto file = NapiFile::Open(path, &error);
    return file ? DumpNexus(*file) : "open failed: " + error + "\n";
  });
}

}  // namespace kestrel::test
