#pragma once
// CChildFrame: the child window of the main window that holds one view.
//
// Its title is the document's title, ":<n>" with its window number (when it
// has one), and -- when it has a title suffix -- three spaces and the suffix,
// at most 1024 characters in all.

#include <QMdiSubWindow>
#include <functional>
#include <optional>
#include <string>

namespace kestrel {

class CKestrelDoc;
class CViewPlus;

inline constexpr int kMaxFrameTitleLength = 1024;

// The title rule: base + "   " + suffix (no suffix: the base), cut to 1024
// characters.
QString ChildFrameTitle(const QString& base, const std::optional<QString>& suffix);

class CChildFrame : public QMdiSubWindow {
  Q_OBJECT
 public:
  CChildFrame(CKestrelDoc& document, int menu, QWidget* parent = nullptr);
  ~CChildFrame() override;

  CKestrelDoc& Document() const { return document_; }
  // The view inside (null until SetView).
  CViewPlus* View() const { return view_; }
  void SetView(CViewPlus* view);
  // The menu resource of the frame's template (129, 178 or 5).
  int Menu() const { return menu_; }

  // An empty text leaves the frame without suffix.
  void SetTitleSuffix(const std::string& suffix);
  const std::optional<QString>& TitleSuffix() const { return suffix_; }

  // The document's frame number; -1 until it has one.
  int WindowNumber() const { return windowNumber_; }
  void SetWindowNumber(int number) { windowNumber_ = number; }
  // Sets the window text from the document title, the number and the suffix.
  void UpdateFrameTitle(const QString& documentTitle);

  // Asked before the frame closes by its own button or shortcut (false keeps
  // it open); ConfirmClose lets the next close through without asking.
  void SetCloseGuard(std::function<bool(CChildFrame&)> guard) { closeGuard_ = std::move(guard); }
  void ConfirmClose() { closeConfirmed_ = true; }

 signals:
  void FrameClosing(CChildFrame* frame);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CKestrelDoc& document_;
  CViewPlus* view_ = nullptr;
  int menu_;
  std::optional<QString> suffix_;
  int windowNumber_ = -1;
  std::function<bool(CChildFrame&)> closeGuard_;
  bool closeConfirmed_ = false;
};

}  // namespace kestrel
