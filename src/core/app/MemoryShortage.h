#pragma once
// The process-wide count of work that ran out of memory.
//
// A job or a loader request whose allocation fails (std::bad_alloc) ends on
// its own thread; it notes that here, so that whoever waits for the result
// (the headless tool at the end of a command) can tell an incomplete result
// from a whole one.

namespace kestrel {

// Notes one piece of work that ended because memory ran out (thread-safe,
// never throws).
void NoteMemoryShortage() noexcept;
// How many pieces of work ran out of memory since the process started.
int MemoryShortages() noexcept;

}  // namespace kestrel
