/*
 * A non-modal tool window that shows and controls a shared job queue. Refresh reads the rows, the
 * load figures and the protocol from the queue, then rewrites the tree in place and keeps the
 * selection by job id. The job buttons and priority combos pass the selected ids to the queue and
 * refresh afterwards. OK, Cancel, Escape and closing the window do not close the dialog: each
 * emits HideRequested and leaves the hiding to the receiver. The refresh time is applied when its
 * edit finishes and on OK; the thread limit is applied only on OK.
 */
#include "dialogs/ThreadQDlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/UserPrompts.h"
#include "dialogs/DialogControls.h"
#include "jobs/JobStates.h"
#include "jobs/QueueTexts.h"
#include "jobs/ThreadQ.h"

namespace kestrel {
namespace {

// A string_view need not end in a NUL, so its size is passed explicitly.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Column widths of the list in pixels: the dialog's own widths, doubled for
// today's fonts.
constexpr int kWidthScale = 2;

// Each entry carries its priority value as item data. The combo index equals the position in
// kPriorityValues, which ComboIndexOf and the activated handlers rely on. The combo starts with no
// current entry.
QComboBox* PriorityCombo(QWidget* parent, int id) {
  auto* combo = WithId(new QComboBox(parent), id);
  for (int priority : kPriorityValues) combo->addItem(QString::fromStdString(PriorityText(priority)), priority);
  combo->setCurrentIndex(-1);
  return combo;
}

// Returns -1 for a value not in the list, which leaves the combo blank.
int ComboIndexOf(int priority) {
  const auto it = std::find(kPriorityValues.begin(), kPriorityValues.end(), priority);
  return it == kPriorityValues.end() ? -1 : static_cast<int>(it - kPriorityValues.begin());
}

QLineEdit* ValueEdit(QWidget* parent, int id, bool readOnly) {
  auto* edit = WithId(new QLineEdit(parent), id);
  edit->setReadOnly(readOnly);
  edit->setAlignment(Qt::AlignRight);
  edit->setMaximumWidth(90);
  return edit;
}

// One decimal place: 42.37 shows as "42.4".
QString Percent(float value) { return QString::number(static_cast<double>(value), 'f', 1); }

}  // namespace

ThreadQDlg::ThreadQDlg(std::shared_ptr<ThreadQ> queue, QWidget* parent)
    : QDialog(parent, Qt::Tool), queue_(std::move(queue)) {
  setObjectName(QStringLiteral("Dialog130"));
  setWindowTitle(Text(kQueueDialogTitle));
  // Being non-modal, the window leaves the rest of the application usable while it is open.
  setModal(false);

  list_ = WithId(new QTreeWidget(this), 1239);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setAlternatingRowColors(true);
  list_->setUniformRowHeights(true);
  // Refresh writes columns 0 to 6 by index. It keeps the job id as data in column 1 and the two
  // priorities in columns 2 and 6.
  list_->setColumnCount(static_cast<int>(kQueueColumns.size()));
  QStringList headers;
  for (const QueueColumn& column : kQueueColumns) headers << Text(column.title);
  list_->setHeaderLabels(headers);
  const QFontMetrics metrics = list_->fontMetrics();
  for (int i = 0; i < static_cast<int>(kQueueColumns.size()); ++i) {
    const QueueColumn& column = kQueueColumns[static_cast<std::size_t>(i)];
    // The dialog's widths, doubled for today's fonts, and never narrower than
    // the title (or, for "Window", its fixed text).
    int width = std::max(column.width * kWidthScale, metrics.horizontalAdvance(Text(column.title)) + 16);
    if (i == 3) width = std::max(width, metrics.horizontalAdvance(Text(kQueueWindowText)) + 16);
    list_->setColumnWidth(i, width);
    list_->headerItem()->setTextAlignment(i, column.rightAligned ? Qt::AlignRight | Qt::AlignVCenter
                                                                 : Qt::AlignLeft | Qt::AlignVCenter);
  }
  list_->setMinimumSize(560, 220);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &ThreadQDlg::OnSelectionChanged);

  auto button = [this](int id, std::string_view text) {
    auto* b = WithId(new QPushButton(Text(text), this), id);
    // No button becomes the default, so Enter in an edit only finishes that edit and triggers no
    // job action.
    b->setAutoDefault(false);
    return b;
  };
  auto* ok = button(3, kQueueOkText);
  auto* update = button(4, kQueueUpdateText);
  finish_ = button(5, kQueueFinishText);
  stop_ = button(6, kQueueStopText);
  destroy_ = button(7, kQueueDestroyText);
  up_ = button(8, kQueueUpText);
  down_ = button(10, kQueueDownText);
  halt_ = button(9, kQueueHaltText);
  auto* test = button(1004, kQueueTestText);
  auto* results = button(11, kQueueResultsText);
  auto* cancel = WithId(new QPushButton(QStringLiteral("Abbrechen"), this), 2);
  cancel->setAutoDefault(false);

  connect(ok, &QPushButton::clicked, this, &ThreadQDlg::OnOk);
  connect(update, &QPushButton::clicked, this, [this] {
    // Update asks the queue to update itself before the dialog reads it again.
    queue_->Update();
    Refresh();
  });
  connect(finish_, &QPushButton::clicked, this, &ThreadQDlg::OnFinish);
  connect(stop_, &QPushButton::clicked, this, &ThreadQDlg::OnStop);
  connect(destroy_, &QPushButton::clicked, this, &ThreadQDlg::OnDestroy);
  connect(up_, &QPushButton::clicked, this, &ThreadQDlg::OnUp);
  connect(down_, &QPushButton::clicked, this, &ThreadQDlg::OnDown);
  connect(halt_, &QPushButton::clicked, this, &ThreadQDlg::OnHaltRestart);
  connect(test, &QPushButton::clicked, this, &ThreadQDlg::OnTest);
  connect(results, &QPushButton::clicked, this, [] {});
  connect(cancel, &QPushButton::clicked, this, &ThreadQDlg::reject);

  threadPriority_ = PriorityCombo(this, 1323);
  startPriority_ = PriorityCombo(this, 1007);
  // activated fires only on a user choice, not on the setCurrentIndex calls in OnSelectionChanged.
  // Showing a row's priority therefore never writes it back to the queue.
  connect(threadPriority_, &QComboBox::activated, this, [this](int index) {
    if (index < 0) return;
    queue_->SetThreadPriority(SelectedIds(), kPriorityValues[static_cast<std::size_t>(index)]);
    Refresh();
  });
  connect(startPriority_, &QComboBox::activated, this, [this](int index) {
    if (index < 0) return;
    queue_->SetStartPriority(SelectedIds(), kPriorityValues[static_cast<std::size_t>(index)]);
    Refresh();
  });

  refreshTime_ = ValueEdit(this, 1317, false);
  // Accepts 0.05 to 3600 s with two decimals. OnOk calls ApplyRefreshTime directly, without the
  // validator's gate on editingFinished, so the text is checked again there.
  auto* refreshValidator = new QDoubleValidator(0.05, 3600.0, 2, refreshTime_);
  refreshValidator->setNotation(QDoubleValidator::StandardNotation);
  refreshTime_->setValidator(refreshValidator);
  // shownRefreshTime_ holds the last accepted value, so unchanged text causes no queue call and no
  // signal.
  shownRefreshTime_ = queue_->RefreshTime();
  refreshTime_->setText(QString::number(shownRefreshTime_));
  connect(refreshTime_, &QLineEdit::editingFinished, this, &ThreadQDlg::ApplyRefreshTime);
  maxThreads_ = ValueEdit(this, 1318, false);
  // The thread limit accepts integers from 0 to 4096.
  maxThreads_->setValidator(new QIntValidator(0, 4096, maxThreads_));
  maxThreads_->setText(QString::number(queue_->MaxThreads()));
  // The load fields are read-only and are filled only by Refresh.
  memory_ = ValueEdit(this, 1186, true);
  cpu_ = ValueEdit(this, 1023, true);
  gpu_ = ValueEdit(this, 1024, true);

  protocol_ = new QPlainTextEdit(this);
  protocol_->setObjectName(QStringLiteral("Protocol"));
  protocol_->setReadOnly(true);
  // At most 2000 blocks are kept, and older lines are dropped from the top.
  protocol_->setMaximumBlockCount(2000);
  protocol_->setMinimumHeight(110);
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSize(9);
  protocol_->setFont(mono);

  // Layout: list and job buttons on top, settings and load below, then the
  // protocol.
  auto* jobButtons = new QVBoxLayout;
  // These four buttons act on any selection; Up and Down need exactly one row.
  for (QPushButton* b : {finish_, stop_, destroy_, halt_}) jobButtons->addWidget(b);
  jobButtons->addSpacing(10);
  jobButtons->addWidget(up_);
  jobButtons->addWidget(down_);
  jobButtons->addStretch(1);
  jobButtons->addWidget(test);
  jobButtons->addWidget(results);

  auto* top = new QHBoxLayout;
  top->addWidget(list_, 1);
  top->addLayout(jobButtons);

  auto* priorities = new QGroupBox(QStringLiteral("Priority"), this);
  auto* priorityForm = new QFormLayout(priorities);
  priorityForm->addRow(QStringLiteral("Thread Prio"), threadPriority_);
  priorityForm->addRow(QStringLiteral("Start Prio"), startPriority_);

  auto* settings = new QGroupBox(QStringLiteral("Queue"), this);
  auto* settingsForm = new QFormLayout(settings);
  settingsForm->addRow(QStringLiteral("Refresh (s)"), refreshTime_);
  settingsForm->addRow(QStringLiteral("Max. Threads"), maxThreads_);

  auto* load = new QGroupBox(QStringLiteral("Load"), this);
  auto* loadForm = new QFormLayout(load);
  loadForm->addRow(QStringLiteral("Memory %"), memory_);
  loadForm->addRow(QStringLiteral("CPU %"), cpu_);
  loadForm->addRow(QStringLiteral("GPU"), gpu_);

  auto* middle = new QHBoxLayout;
  middle->addWidget(priorities, 1);
  middle->addWidget(settings);
  middle->addWidget(load);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(update);
  bottom->addStretch(1);
  bottom->addWidget(ok);
  bottom->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  // The stretch factors 3 and 2 split spare height between the list and the protocol.
  layout->addLayout(top, 3);
  layout->addLayout(middle);
  layout->addWidget(protocol_, 2);
  layout->addLayout(bottom);

  // Button and combo states are set for the still empty list before Refresh fills it.
  OnSelectionChanged();
  Refresh();
  resize(900, 580);
}

std::vector<int> ThreadQDlg::SelectedIds() const {
  std::vector<int> ids;
  // The job id is read from the UserRole data of column 1, not parsed from the text.
  for (QTreeWidgetItem* item : list_->selectedItems()) ids.push_back(item->data(1, Qt::UserRole).toInt());
  return ids;
}

// Selection is restored by id, so a job stays selected even when its row has moved.
void ThreadQDlg::SelectIds(const std::vector<int>& ids) {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    const int id = item->data(1, Qt::UserRole).toInt();
    item->setSelected(std::find(ids.begin(), ids.end(), id) != ids.end());
  }
}

void ThreadQDlg::Refresh() {
  // refreshing_ mutes OnSelectionChanged while rows are rewritten and reselected. It is then
  // called once, after the flag is cleared.
  refreshing_ = true;
  const std::vector<int> selected = SelectedIds();
  const std::vector<QueueRow> rows = queue_->Rows();
  // Rows are reused so that the list does not flicker.
  while (list_->topLevelItemCount() > static_cast<int>(rows.size())) delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
  while (list_->topLevelItemCount() < static_cast<int>(rows.size())) new QTreeWidgetItem(list_);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const QueueRow& row = rows[r];
    QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(r));
    const QString texts[7] = {QString::number(row.position),
                              QString::number(row.id),
                              QString::fromStdString(row.startPriorityText),
                              QString::fromStdString(row.window),
                              QString::fromStdString(row.type),
                              QString::fromStdString(row.stateText),
                              QString::fromStdString(row.threadPriorityText)};
    for (int c = 0; c < 7; ++c) {
      item->setText(c, texts[c]);
      item->setTextAlignment(c, kQueueColumns[static_cast<std::size_t>(c)].rightAligned
                                    ? Qt::AlignRight | Qt::AlignVCenter
                                    : Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The data is set again on every refresh because a reused item may now hold a different job.
    item->setData(1, Qt::UserRole, row.id);
    item->setData(2, Qt::UserRole, row.startPriority);
    item->setData(6, Qt::UserRole, row.threadPriority);
  }
  SelectIds(selected);
  refreshing_ = false;
  OnSelectionChanged();

  memory_->setText(Percent(queue_->MemoryUsage()));
  cpu_->setText(Percent(queue_->CpuUsage()));
  gpu_->setText(Percent(queue_->GpuLoad()));
  const QString protocol = QString::fromStdString(queue_->Protocol());
  // The protocol is replaced only when it changed, since setPlainText resets the view's scroll
  // position and cursor.
  if (protocol_->toPlainText() != protocol) protocol_->setPlainText(protocol);
}

void ThreadQDlg::OnSelectionChanged() {
  if (refreshing_) return;
  const auto items = list_->selectedItems();
  const bool any = !items.isEmpty();
  const bool one = items.size() == 1;
  up_->setEnabled(one);
  down_->setEnabled(one);
  for (QPushButton* b : {finish_, stop_, destroy_, halt_}) b->setEnabled(any);
  if (!any) {
    // With no selection, both combos are blank and show no placeholder.
    threadPriority_->setPlaceholderText(QString());
    startPriority_->setPlaceholderText(QString());
    threadPriority_->setCurrentIndex(-1);
    startPriority_->setCurrentIndex(-1);
    return;
  }
  // The first selected row's item decides what the combos show.
  const int id = items.front()->data(1, Qt::UserRole).toInt();
  // A row in the empty-item state shows the no-item text as a placeholder instead of a priority.
  if (queue_->ItemState(id) == kStateEmptyItem) {
    threadPriority_->setPlaceholderText(Text(kQueueNoItemText));
    startPriority_->setPlaceholderText(Text(kQueueNoItemText));
    threadPriority_->setCurrentIndex(-1);
    startPriority_->setCurrentIndex(-1);
    return;
  }
  // A priority that is not in kPriorityValues gives index -1, so the combo shows blank.
  threadPriority_->setCurrentIndex(ComboIndexOf(items.front()->data(6, Qt::UserRole).toInt()));
  startPriority_->setCurrentIndex(ComboIndexOf(items.front()->data(2, Qt::UserRole).toInt()));
}

void ThreadQDlg::ApplyRefreshTime() {
  bool ok = false;
  // The current locale is tried first ("0,5" under a German locale), then the C locale ("0.5").
  const double seconds = QLocale().toDouble(refreshTime_->text(), &ok);
  const double value = ok ? seconds : refreshTime_->text().toDouble(&ok);
  // A non-number, zero, a negative value or NaN (for which !(value > 0) is true) restores the last
  // accepted value.
  if (!ok || !(value > 0)) {
    refreshTime_->setText(QString::number(shownRefreshTime_));
    return;
  }
  if (value == shownRefreshTime_) return;
  // If the queue refuses the value, neither the shown value nor the signal changes, and the edit
  // keeps the typed text.
  if (!queue_->SetRefreshTime(value)) return;
  shownRefreshTime_ = value;
  emit RefreshTimeChanged(value);
}

void ThreadQDlg::ApplyMaxThreads() {
  bool ok = false;
  const int count = maxThreads_->text().toInt(&ok);
  // Text that does not parse leaves the limit as it is. In both cases the edit then shows the
  // value the queue reports.
  if (ok) queue_->SetMaxThreads(count);
  maxThreads_->setText(QString::number(queue_->MaxThreads()));
}

void ThreadQDlg::OnOk() {
  ApplyRefreshTime();
  ApplyMaxThreads();
  // OK applies both settings and requests hiding. It never calls accept, so the dialog object
  // stays alive.
  emit HideRequested();
}

void ThreadQDlg::OnFinish() {
  queue_->FinishThreads(SelectedIds());
  Refresh();
}

void ThreadQDlg::OnStop() {
  queue_->StopThreads(SelectedIds());
  Refresh();
}

void ThreadQDlg::OnDestroy() {
  queue_->DestroyThreads(SelectedIds());
  Refresh();
}

void ThreadQDlg::OnUp() {
  const auto ids = SelectedIds();
  // Moving needs exactly one id, which matches the Up and Down enablement.
  if (ids.size() != 1) return;
  queue_->PositionUp(ids.front());
  Refresh();
}

void ThreadQDlg::OnDown() {
  const auto ids = SelectedIds();
  if (ids.size() != 1) return;
  queue_->PositionDown(ids.front());
  Refresh();
}

void ThreadQDlg::OnHaltRestart() {
  queue_->HaltRestart(SelectedIds());
  Refresh();
}

void ThreadQDlg::OnTest() {
  queue_->Test();
  Refresh();
}

// Escape and Cancel both land here. They hide the window without applying the edited refresh time
// or thread limit.
void ThreadQDlg::reject() { emit HideRequested(); }

void ThreadQDlg::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open, and the receiver of HideRequested hides it instead.
  event->ignore();
  emit HideRequested();
}

}  // namespace kestrel
