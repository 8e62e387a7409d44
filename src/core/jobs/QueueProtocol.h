#pragma once
// The thread queue's protocol: newest line first, older text cut to a
// fixed number of characters.

#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>

namespace kestrel {

class QueueProtocol {
 public:
  // Characters of older text kept behind a new line.
  static constexpr std::size_t kKeep = 10240;

  // Starts with "Protokollbegin: " and the current time.
  QueueProtocol();

  // Puts "<message>  (<time>)\r\n" in front and cuts the older text.
  void Add(const std::string& message);

  std::string Text() const;

  // "%d.%m.%Y  %H:%M:%S" in local time.
  static std::string TimeText(std::time_t time);

  // The first `characters` characters (UTF-8 code points) of `text`.
  static std::string Prefix(const std::string& text, std::size_t characters);

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace kestrel
