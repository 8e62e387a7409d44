/*
 * Shares frames read from file among the workers, under one mutex. Get finds the (set, frame)
 * entry, waits on the condition variable while another caller is reading it, or inserts an unready
 * placeholder and reads outside the lock. It then publishes the result and trims the cache to its
 * byte limit. A failed read stays as an entry marked failed with no data, so later callers get
 * null without reading again.
 */
#include "transform/LdetFrameCache.h"

#include <algorithm>
#include <new>

#include "support/MemoryShortage.h"

namespace kestrel {

LdetFrameCache::Entry* LdetFrameCache::Find(int set, int frame) {
  for (Entry& e : entries_)
    if (e.set == set && e.frame == frame) return &e;
  return nullptr;
}

void LdetFrameCache::Evict() {
  // The least recently used frames that are read go first; frames being
  // read and frames that cannot be read (which hold nothing) stay.
  while (bytes_ > maxBytes_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->ready && it->data && (oldest == entries_.end() || it->used < oldest->used)) oldest = it;
    // Only unready or failed entries are left, so bytes_ can stay above the limit until such a
    // read finishes.
    if (oldest == entries_.end()) return;
    bytes_ -= oldest->data->size() * sizeof(double);
    entries_.erase(oldest);
  }
}

LdetFrameCache::Frame LdetFrameCache::Get(int set, int frame, const std::function<bool(std::vector<double>&)>& read,
                                          bool* readHere) {
  if (readHere) *readHere = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    Entry* e = Find(set, frame);
    if (!e) break;
    if (e->ready) {
      e->used = ++clock_;
      return e->failed ? nullptr : e->data;
    }
    ready_.wait(lock);
  }
  Entry placeholder;
  placeholder.set = set;
  placeholder.frame = frame;
  // The placeholder makes later callers for this frame wait instead of reading it too. The push
  // can move entries_, so the entry is looked up again after the read rather than kept as a
  // pointer.
  entries_.push_back(placeholder);
  ++reads_;
  lock.unlock();

  auto values = std::make_shared<std::vector<double>>();
  bool ok = false;
  try {
    ok = read(*values);
  } catch (const std::bad_alloc&) {
    NoteMemoryShortage();  // the run reports memory, not damaged data
    ok = false;
  } catch (...) {
    ok = false;
  }
  if (readHere) *readHere = true;

  lock.lock();
  Entry* e = Find(set, frame);
  if (e) {
    e->ready = true;
    e->failed = !ok;
    e->used = ++clock_;
    if (ok) {
      e->data = values;
      bytes_ += values->size() * sizeof(double);
    }
    Evict();
  }
  lock.unlock();
  ready_.notify_all();
  // The caller gets `values` itself, so the frame stays usable even when Evict has just removed
  // its entry.
  return ok ? Frame(values) : nullptr;
}

std::int64_t LdetFrameCache::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace kestrel
