#pragma once
// MessageCapture: collects what ShowMessage would have shown, for as long as
// it lives (tests, and headless runs that report messages themselves).

#include <mutex>
#include <string>
#include <vector>

#include "support/Hooks.h"

namespace kestrel {

class MessageCapture {
 public:
  MessageCapture() {
    SetMessageHook([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      messages_.push_back(text);
    });
  }
  ~MessageCapture() { SetMessageHook(nullptr); }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  std::vector<std::string> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace kestrel
