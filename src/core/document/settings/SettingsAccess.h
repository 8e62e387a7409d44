#pragma once
// Reading and writing single values of the application's settings store.
//
// The store is QSettings with organisation "Aldermoor" and application
// "Kestrel" (on Linux the file ~/.config/Aldermoor/Kestrel.conf). Groups and
// keys carry the names the program has always used. A value that is missing or
// cannot be read as the wanted type reads as std::nullopt, so every caller
// falls back to its own default.

#include <memory>
#include <optional>
#include <string>

#include <QtCore/qglobal.h>

QT_FORWARD_DECLARE_CLASS(QSettings)
QT_FORWARD_DECLARE_CLASS(QString)
QT_FORWARD_DECLARE_CLASS(QVariant)

namespace kestrel {

inline constexpr const char* kSettingsOrganisation = "Aldermoor";
inline constexpr const char* kSettingsApplication = "Kestrel";

// The application's own settings store.
std::unique_ptr<QSettings> OpenApplicationSettings();

// The value of group/key as text (UTF-8); nullopt when missing or not text.
std::optional<std::string> ReadSettingString(QSettings& settings, const char* group, const char* key);
// The value as an int; nullopt when missing or not a whole number.
std::optional<int> ReadSettingInt(QSettings& settings, const char* group, const char* key);

// Sets a value unless the store holds it already (an unchanged store is
// not written by FlushSettings).
void WriteSettingValue(QSettings& settings, const QString& key, const QVariant& value);
void WriteSettingString(QSettings& settings, const char* group, const char* key, const std::string& value);
void WriteSettingInt(QSettings& settings, const char* group, const char* key, int value);

// Writes pending changes out; false when the store could not be written.
bool FlushSettings(QSettings& settings);

}  // namespace kestrel
