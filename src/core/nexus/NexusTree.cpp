/*
 * Holds one document's tree root, its file name and two cached paths: the entry and its
 * instrument. The root is published with a compare-and-swap, so concurrent CreateRoot calls all
 * end up with one root. Each path cache has its own busy flag, taken through CacheGuard.
 * GetInstrumentPath keeps its flag while GetEntryPath takes the entry flag, so when both are held
 * the instrument flag comes first; Destroy takes them one after the other. An empty cached path
 * counts as not yet found, so it is computed again on the next call.
 */
#include "nexus/NexusTree.h"

#include <chrono>
#include <thread>

#include "support/Hooks.h"

namespace kestrel {

NexusTree::~NexusTree() { Destroy(); }

NXdaten* NexusTree::CreateRoot() {
  if (NXdaten* root = Root()) return root;
  auto* root = new NXdaten("Root", nxtype::kGroup, {}, DataBuffer(), nullptr, "NXnone");
  root->SetLoadBits(loadbits::kScanChildren | loadbits::kSmallDataOnly);
  NXdaten* expected = nullptr;
  // On failure, expected receives the root that the other thread stored, and that root is
  // returned.
  if (!root_.compare_exchange_strong(expected, root)) {
    delete root;  // another thread was first
    return expected;
  }
  return root;
}

void NexusTree::Destroy() {
  delete root_.exchange(nullptr);
  {
    CacheGuard guard(entryBusy_);
    entryPath_.clear();
  }
  CacheGuard guard(instrumentBusy_);
  instrumentPath_.clear();
}

std::string NexusTree::FileName() const {
  std::lock_guard lock(fileNameMutex_);
  return fileName_;
}

void NexusTree::SetFileName(std::string name) {
  std::lock_guard lock(fileNameMutex_);
  fileName_ = std::move(name);
}

NexusTree::CacheGuard::CacheGuard(std::atomic<bool>& busy) : busy_(busy) {
  for (int round = 0;; ++round) {
    bool expected = false;
    if (busy_.compare_exchange_weak(expected, true, std::memory_order_acquire)) return;
    // The first 64 tries only yield, then each retry sleeps 10 ms and keeps the event pump
    // running.
    if (round < 64) {
      std::this_thread::yield();
    } else {
      PumpAndSleep(std::chrono::milliseconds(10));
    }
  }
}

NexusTree::CacheGuard::~CacheGuard() { busy_.store(false, std::memory_order_release); }

std::string NexusTree::GetEntryPath() {
  CacheGuard guard(entryBusy_);
  if (!entryPath_.empty()) return entryPath_;
  std::string choice;
  NXdaten* root = Root();
  if (root && (root->LoadBits() & loadbits::kScanChildren)) {
    for (NXdaten* child = root->FirstChild(); child; child = child->NextSibling()) {
      if (!child->IsGroup() || child->ClassName() != "NXentry") continue;
      const std::string& name = child->Name();
      // The first NXentry is taken; a later one named entry, entry1 or entry_1 replaces it. With
      // children scan and entry1 the result is "Root/entry1".
      if (choice.empty() || name == "entry" || name == "entry1" || name == "entry_1") choice = "Root/" + name;
    }
  }
  entryPath_ = choice;
  return choice;
}

std::string NexusTree::GetInstrumentPath() {
  CacheGuard guard(instrumentBusy_);
  if (!instrumentPath_.empty()) return instrumentPath_;
  std::string choice;
  const std::string entry = GetEntryPath();
  NXdaten* root = Root();
  NXdaten* entryNode = root && !entry.empty() ? root->FindChildByPath(entry) : nullptr;
  if (entryNode) {
    for (NXdaten* child = entryNode->FirstChild(); child; child = child->NextSibling()) {
      // When there are several NXinstrument groups, the last one in the list wins.
      if (child->IsGroup() && child->ClassName() == "NXinstrument") choice = entry + "/" + child->Name();
    }
  }
  instrumentPath_ = choice;
  return choice;
}

}  // namespace kestrel
