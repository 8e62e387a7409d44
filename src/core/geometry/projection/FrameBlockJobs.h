#pragma once
// Jobs of the thread queue that walk every frame of a detector dataset
// ([frames, rows, columns]) in blocks of frames, straight from the file where
// the window reads the dataset frame by frame (ShowsFramesFromFile): never
// the whole run in memory besides what the job makes of it. They count the
// frames done for a progress display and stop within a block when cancelled
// (or stopped from the thread queue), so that the window that started them
// stays usable meanwhile.
//
// WholeMapJob fills a map of (columns, rows, frames) cells with every frame
// (references 1: plain counts), the map a window needs for commands over all
// frames. FrameSumJob sums a rectangle of every frame ("Sum" of a colour
// view of a dataset).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "geometry/projection/NodeElements.h"
#include "jobs/CThreadBasic.h"

namespace kestrel {

class DoubleMap;

class FrameBlockJob : public CThreadBasic {
 public:
  // The dataset's node and tree are not owned: whoever starts the job keeps
  // them until it has ended (or cancels it before it starts). `running`,
  // when given, counts the job while it runs (the document's job counter).
  FrameBlockJob(NexusTree* tree, NXattribute* node, std::atomic<int>* running = nullptr);
  ~FrameBlockJob() override;
  const char* ClassName() const override { return "FrameBlockJob"; }

  bool Calculate() override;

  const FrameLayout& Layout() const { return layout_; }
  // Frames through so far, and of how many.
  std::int64_t FramesDone() const { return framesDone_.load(); }
  std::int64_t FrameCount() const { return layout_.frames; }
  // Stops the job at the end of the block it reads.
  void Cancel() { cancelled_.store(true); }
  bool Cancelled() const { return cancelled_.load(); }
  // After the job: whether it went through every frame, and why not.
  bool Succeeded() const;
  std::string Error() const;
  // Frames that could not be read (their pixels are EMPTY).
  std::vector<int> UnreadableFrames() const;

  // Frames read at a time: blocks of about 16 MB of doubles, at least one
  // frame.
  static int BlockFrames(std::int64_t framePixels);

 protected:
  // Called before the first block; false (with a reason) ends the job.
  virtual bool Prepare(std::string& error) = 0;
  // One block: frames first .. first + count - 1, their pixels as doubles.
  virtual void TakeBlock(int first, int count, const std::vector<double>& pixels) = 0;

 private:
  NexusTree* tree_;
  NXattribute* node_;
  std::atomic<int>* running_;
  FrameLayout layout_;
  std::atomic<std::int64_t> framesDone_{0};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  bool succeeded_ = false;
  std::string error_;
  std::vector<int> unreadable_;
};

class WholeMapJob : public FrameBlockJob {
 public:
  using FrameBlockJob::FrameBlockJob;
  ~WholeMapJob() override;
  const char* ClassName() const override { return "WholeMapJob"; }
  // The map made, once the job has succeeded (null before and otherwise).
  std::unique_ptr<DoubleMap> TakeMap();

 protected:
  bool Prepare(std::string& error) override;
  void TakeBlock(int first, int count, const std::vector<double>& pixels) override;

 private:
  std::unique_ptr<DoubleMap> map_;
  std::vector<double> ones_;  // the references of a block
};

// The cells of a rectangle of each frame: columns i0 .. i1 - 1 and rows
// j0 .. j1 - 1 (the upper ends excluded, clipped to the frame).
struct FrameWindow {
  int i0 = 0;
  int i1 = 0;
  int j0 = 0;
  int j1 = 0;
};

class FrameSumJob : public FrameBlockJob {
 public:
  FrameSumJob(NexusTree* tree, NXattribute* node, FrameWindow window, std::atomic<int>* running = nullptr);
  const char* ClassName() const override { return "FrameSumJob"; }
  // One sum per frame (EMPTY and non-finite pixels left out), once the job
  // has succeeded.
  std::vector<double> Sums() const;

 protected:
  bool Prepare(std::string& error) override;
  void TakeBlock(int first, int count, const std::vector<double>& pixels) override;

 private:
  FrameWindow window_;
  std::vector<double> sums_;
};

}  // namespace kestrel
