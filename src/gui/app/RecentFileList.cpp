/*
 * Keeps a fixed-length QStringList of file names, newest first, padded with empty strings. Add and
 * both Remove overloads put the length back to `size_` after each change, and ReadList compacts
 * the list after reading it. ReadList and WriteList map index i to the key File<i+1> inside the
 * group. MenuText builds a numbered, ampersand-escaped label from AbbreviatePath.
 */
#include "app/RecentFileList.h"

#include <QDir>
#include <QSettings>

#include "document/settings/SettingsAccess.h"

namespace kestrel {

RecentFileList::RecentFileList(QString group, int size, int displayLength)
    : group_(std::move(group)), size_(size < 1 ? 1 : size), displayLength_(displayLength) {
  for (int i = 0; i < size_; ++i) entries_.append(QString());
}

void RecentFileList::Add(const QString& fileName) {
  if (fileName.isEmpty()) return;
  // Removing first keeps duplicates out: adding a name already at index 3 moves it to index 0
  // instead of listing it twice.
  entries_.removeAll(fileName);
  entries_.prepend(fileName);
  while (entries_.size() > size_) entries_.removeLast();
  while (entries_.size() < size_) entries_.append(QString());
}

void RecentFileList::Remove(int index) {
  if (index < 0 || index >= size_) return;
  entries_.removeAt(index);
  entries_.append(QString());
}

void RecentFileList::Remove(const QString& fileName) {
  if (fileName.isEmpty()) return;
  const auto removed = entries_.removeAll(fileName);
  // One empty slot is appended for each removed copy, which keeps the length at `size_`.
  for (qsizetype i = 0; i < removed; ++i) entries_.append(QString());
}

void RecentFileList::ReadList(QSettings& settings) {
  settings.beginGroup(group_);
  for (int i = 0; i < size_; ++i) {
    const QVariant value = settings.value(QStringLiteral("File%1").arg(i + 1));
    // A string list stored under the key is read as an empty entry rather than converted.
    entries_[i] = value.typeId() == QMetaType::QStringList ? QString() : value.toString();
  }
  settings.endGroup();
  // Compact: the menu shows the non-empty entries in their order.
  const QStringList names = Names();
  for (int i = 0; i < size_; ++i) entries_[i] = i < names.size() ? names[i] : QString();
}

void RecentFileList::WriteList(QSettings& settings) const {
  settings.beginGroup(group_);
  for (int i = 0; i < size_; ++i) {
    const QString key = QStringLiteral("File%1").arg(i + 1);
    if (entries_[i].isEmpty())
      settings.remove(key);
    else
      WriteSettingValue(settings, key, entries_[i]);
  }
  settings.endGroup();
}

QString RecentFileList::At(int index) const {
  if (index < 0 || index >= size_) return {};
  return entries_[index];
}

QStringList RecentFileList::Names() const {
  QStringList names;
  for (const QString& entry : entries_)
    if (!entry.isEmpty()) names.append(entry);
  return names;
}

QString RecentFileList::MenuText(int index) const {
  const QString name = At(index);
  if (name.isEmpty()) return {};
  QString shown = AbbreviatePath(QDir::toNativeSeparators(name), displayLength_);
  // A single & would mark a shortcut letter in a menu, so it is doubled.
  shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
  // Index 0 becomes "&1 ...", so the newest entry gets the shortcut 1.
  return QStringLiteral("&%1 %2").arg(index + 1).arg(shown);
}

QString RecentFileList::AbbreviatePath(const QString& path, int maxLength) {
  if (maxLength <= 0 || path.size() <= maxLength) return path;
  const QChar sep = QDir::separator();
  const qsizetype lastSep = path.lastIndexOf(sep);
  const QString fileName = lastSep < 0 ? path : path.mid(lastSep + 1);
  // With no separator, or a file name that leaves fewer than four characters to spare, only the
  // file name is shown.
  if (fileName.size() >= maxLength - 4 || lastSep < 0) return fileName;
  // Keep the leading folder (root included), then drop folders after it
  // until the rest fits.
  const qsizetype firstSep = path.indexOf(sep, path.startsWith(sep) ? 1 : 0);
  const QString head = firstSep < 0 ? QString() : path.left(firstSep + 1);
  QString tail = path.mid(firstSep + 1);
  const QString dots = QStringLiteral("...") + sep;
  // Example with separator '/' and maxLength 20: "/data/aaaa/bbbb/run.nxs" (23) keeps head
  // "/data/". The tail drops "aaaa/" (27 > 20) and then "bbbb/" (22 > 20), giving
  // "/data/.../run.nxs" (17).
  while (head.size() + dots.size() + tail.size() > maxLength) {
    const qsizetype next = tail.indexOf(sep);
    if (next < 0) break;
    tail = tail.mid(next + 1);
  }
  const QString shortened = head + dots + tail;
  // If even the head, the dots and the file name exceed the limit, the bare file name is returned.
  return shortened.size() <= maxLength ? shortened : fileName;
}

}  // namespace kestrel
