#include "jobs/QueueProtocol.h"

namespace kestrel {

QueueProtocol::QueueProtocol()
    : text_("Protokollbegin: " + TimeText(std::time(nullptr)) + "\r\n") {}

void QueueProtocol::Add(const std::string& message) {
  // The protocol is called from the queue's threads; a line that finds no
  // memory is left out rather than ending the thread.
  try {
    std::string line = message + "  (" + TimeText(std::time(nullptr)) + ")\r\n";
    std::lock_guard lock(mutex_);
    text_ = line + Prefix(text_, kKeep);
  } catch (const std::bad_alloc&) {
  }
}

std::string QueueProtocol::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::string QueueProtocol::TimeText(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%d.%m.%Y  %H:%M:%S", &local);
  return std::string(buffer, n);
}

std::string QueueProtocol::Prefix(const std::string& text, std::size_t characters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == characters) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace kestrel
