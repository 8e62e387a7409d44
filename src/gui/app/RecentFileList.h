#pragma once
// A list of recently used files as the File menu shows it, kept in the
// settings store as group/"File1" .. "File<size>" (newest first).

#include <QSettings>
#include <QString>
#include <QStringList>

namespace kestrel {

class RecentFileList {
 public:
  // group: "Recent File List" or "Ef File List"; size: number of entries;
  // displayLength: the most characters a menu entry shows of a path.
  RecentFileList(QString group, int size = 16, int displayLength = 30);

  // Puts the name in front; an entry with the same name moves there. Empty
  // names are ignored.
  void Add(const QString& fileName);
  // Removes the entry at the index (0 is the newest); out of range: nothing.
  void Remove(int index);
  // Removes every entry with that name.
  void Remove(const QString& fileName);

  // Reads the entries (missing ones stay empty); writes every entry, empty
  // ones removed from the store.
  void ReadList(QSettings& settings);
  void WriteList(QSettings& settings) const;

  int Size() const { return size_; }
  // Entry `index` ("" when empty or out of range).
  QString At(int index) const;
  // The non-empty entries, newest first.
  QStringList Names() const;
  const QString& Group() const { return group_; }

  // The menu text of entry `index`: "&<n> " and the path, shortened to the
  // display length by leaving out folders in the middle ("/data/.../run.nxs").
  QString MenuText(int index) const;
  static QString AbbreviatePath(const QString& path, int maxLength);

 private:
  QString group_;
  int size_;
  int displayLength_;
  QStringList entries_;  // always size_ long
};

}  // namespace kestrel
