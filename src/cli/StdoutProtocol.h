#pragma once
// A fit protocol on standard output (line feeds only), kept whole as well.

#include <cstdio>
#include <string>

#include "fit/FitSinks.h"

namespace kestrel::cli {

class StdoutProtocol : public FitProtocolSink {
 public:
  explicit StdoutProtocol(bool show = true) : show_(show) {}
  void ProtocolText(const std::string& text) override {
    all_ += text;
    if (!show_) return;
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) shown += text[i];
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
  }
  const std::string& All() const { return all_; }

 private:
  bool show_;
  std::string all_;
};

}  // namespace kestrel::cli
