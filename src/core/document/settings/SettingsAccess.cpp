#include "document/settings/SettingsAccess.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace kestrel {
namespace {

QString Path(const char* group, const char* key) {
  return QString::fromUtf8(group) + QLatin1Char('/') + QString::fromUtf8(key);
}

}  // namespace

std::unique_ptr<QSettings> OpenApplicationSettings() {
  return std::make_unique<QSettings>(QString::fromUtf8(kSettingsOrganisation),
                                     QString::fromUtf8(kSettingsApplication));
}

std::optional<std::string> ReadSettingString(QSettings& settings, const char* group, const char* key) {
  const QVariant value = settings.value(Path(group, key));
  if (!value.isValid()) return std::nullopt;
  // An ini line with unquoted commas comes back as a list: not a single text.
  if (value.typeId() == QMetaType::QStringList) return std::nullopt;
  if (!value.canConvert<QString>()) return std::nullopt;
  return value.toString().toStdString();
}

std::optional<int> ReadSettingInt(QSettings& settings, const char* group, const char* key) {
  const QVariant value = settings.value(Path(group, key));
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() == QMetaType::Int) return value.toInt();
  if (value.typeId() == QMetaType::QStringList) return std::nullopt;
  bool ok = false;
  const int number = value.toString().trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

void WriteSettingValue(QSettings& settings, const QString& key, const QVariant& value) {
  // An unchanged value is not written again: the store's file is rewritten
  // (and synced to the disk) only when something in it changed, not after
  // every command.
  const QVariant current = settings.value(key);
  if (current.isValid() && current.typeId() != QMetaType::QStringList && current.toString() == value.toString())
    return;
  settings.setValue(key, value);
}

void WriteSettingString(QSettings& settings, const char* group, const char* key, const std::string& value) {
  WriteSettingValue(settings, Path(group, key), QString::fromStdString(value));
}

void WriteSettingInt(QSettings& settings, const char* group, const char* key, int value) {
  WriteSettingValue(settings, Path(group, key), value);
}

bool FlushSettings(QSettings& settings) {
  settings.sync();
  return settings.status() == QSettings::NoError;
}

}  // namespace kestrel
