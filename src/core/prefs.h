#pragma once

#include <string_view>

#include <QString>
#include <QStringList>

#include "jsonfile.h"

// The program version, written into preferences.json as "version".
inline constexpr char gVersion[] = "1.1.6";

// Every user setting, persisted whole as "preferences.json" in the data folder.
//
// The record is an ordered map from field name to JSON value: loading replaces
// the whole map with the file's object, keys the program doesn't know included,
// and saving writes the whole map back in the same order. A field set for the
// first time goes to the end; setting an existing field keeps its place.
class Prefs
{
public:
    explicit Prefs(const QString &version = QString::fromLatin1(gVersion));

    // The per-user data folder for "Reelwright" by "Larkspur".
    static QString locateDataFolder();

    // Reads the file (or resets to defaults), makes sure the preset folder holds
    // presets and that `preset` names one of them. Writes trace lines, never UI.
    void loadprefs();
    // Back to the defaults, keeping tool paths that still name files; ends with a save.
    void refreshprefs();
    // Writes the whole record to "preferences.json" in the data folder.
    WriteResult saveprefs();

    // The six default presets, each written with savePreset.
    void makePresets();
    WriteResult savePreset(const QString &name, const OrderedJson &content);
    // The whole JSON value of the preset file `name` + ".json" in `presetpath`.
    ReadResult readPreset(const QString &name) const;

    // Field access by name. `text` gives "" for a missing or non-string field;
    // `flag` is true for true and for non-zero numbers; `texts` keeps only strings.
    QString text(std::string_view field) const;
    bool flag(std::string_view field) const;
    QStringList texts(std::string_view field) const;
    void set(std::string_view field, OrderedJson value);
    // Turns an on/off field over: true and non-zero become false, everything else true.
    void flip(std::string_view field);

    // The data folder found by the last load; the file always goes there.
    QString dataFolder() const;
    QString prefsFilePath() const;

    OrderedJson values = OrderedJson::object();

private:
    QString m_dataFolder;
};
