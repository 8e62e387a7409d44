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

// Called first thing in main: at most two memory arenas of the C library
// per processor core instead of eight. Every worker thread would otherwise
// reserve an arena of 64 MB of address space of its own; under a limit of
// the address space (`ulimit -v`, batch systems) that reserve, not the work,
// ran the process out of memory, and the libraries that fail then (the C
// library registering a thread's destructors, the HDF5 library's caches)
// abort the process instead of reporting it. Workers take pooled buffers,
// so few allocations meet in the shared arenas.
void LimitMemoryArenas() noexcept;

}  // namespace kestrel
