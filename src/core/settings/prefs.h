#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "paths.h"
#include "settings/jsonfile.h"

// The program version, written into preferences.json as "version"; project()
// in the top CMakeLists.txt sets it.
inline constexpr char gVersion[] = REELWRIGHT_VERSION;

// Where FFmpeg and FFprobe are looked for until the user or the install says otherwise.
struct ToolPaths
{
    QString ffmpeg{};
    QString ffprobe{};
    bool operator==(const ToolPaths &other) const
    {
        return ffmpeg == other.ffmpeg && ffprobe == other.ffprobe;
    }
};

// The tool paths a fresh record holds, on the system `systemName` with the data
// folder `dataFolder`. macOS (a name containing "dar"): "/Applications/ffmpeg"
// and "/Applications/ffprobe". Windows: dataFolder\FFmpeg\ffmpeg.exe and
// ffprobe.exe, where the install puts them. Any other system: the programs found
// on the PATH (`ffmpegOnPath`, `ffprobeOnPath`, empty when not found), each
// falling back to the Windows-style path in the data folder when not found.
ToolPaths defaultToolPaths(const QString &systemName, const QString &dataFolder, const QString &ffmpegOnPath,
    const QString &ffprobeOnPath);

// The preset names among the file names of a preset folder: the names ending in
// ".json" (case-sensitive) without that ending, sorted by Unicode code point, so
// upper-case letters come before lower-case ones. A bare ".json" names nothing.
QStringList presetNames(const QStringList &fileNames);

// The names of the regular files in `folder` (links followed), hidden ones
// included: what presetNames() picks presets from. A folder, a FIFO or a link to
// one is not a file a preset can be read from.
QStringList presetFolderFiles(const QString &folder);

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

    // Reads "preferences.json" and makes sure the preset folder holds presets
    // and that `preset` names one of them; sets `presetlist` and `prefpath`.
    // A missing file, or one from another version, resets to defaults. A file
    // that can't be read or isn't a JSON object (parseJsonDocument() says which
    // text is) is first kept as a copy "preferences.json.broken-<yyyyMMdd-HHmmss>";
    // when no copy can be made either, the record resets but the file is left
    // as it is (leftAsItIs()). Fields the file lacks are appended at their
    // defaults; a `presetpath` that is no folder becomes the data folder's
    // "presets". Does not save unless it resets. Trace lines, never UI.
    void loadprefs();
    // Reads the preferences as loadprefs() does, but writes nothing: no reset,
    // no copy kept aside, no preset folder made (the headless service, which
    // may watch beside a window that owns these files). `file` is read in
    // place of "preferences.json" when given. A missing "preferences.json"
    // gives the defaults; fields the file lacks come at their defaults; a
    // file from another version is taken as it is. With no preset file at all,
    // the defaults are listed (choosePreset() takes them as built in). Gives why it failed (empty
    // when it didn't): a file that can't be read or holds no JSON object, a
    // given `file` that doesn't exist.
    QString loadWithoutWriting(const QString &file = {});
    // Back to the defaults, keeping tool paths only when both still name files,
    // and keeping `presetpath`, `prefpath` and unknown keys; ends with a save.
    void refreshprefs();
    // Writes the whole record to "preferences.json" in the data folder,
    // atomically; the reason is in the result (and a trace line) when it fails.
    // While leftAsItIs() says why, writes nothing and gives no error; a trace
    // line says why.
    WriteResult saveprefs();
    // Why "preferences.json" is left as it is for this run, or an empty text.
    // Set by the load when the file could be neither read nor copied aside (a
    // file the user may write but not read, mode 0200): replacing it would lose
    // what it holds for good, so the program runs on the defaults instead.
    QString leftAsItIs() const { return m_leftAsItIs; }

    // The six default presets, each written with savePreset.
    void makePresets();
    // Their names and contents.
    static std::vector<std::pair<QString, OrderedJson>> defaultPresets();
    // Makes the preset `name` current, as the window's preset box does:
    // `codecdict` takes the content of its file in `presetpath`, or of the
    // default preset of that name when no file holds it, and `preset` its
    // name. Gives why it failed, changing nothing (empty when it didn't):
    // neither exists, or the file can't be read (readPreset()).
    QString choosePreset(const QString &name);
    // Writes `content` as `name` + ".json" in `presetpath`, atomically. A name
    // that would leave the folder ("/", "..", "\\" on Windows) is refused.
    WriteResult savePreset(const QString &name, const OrderedJson &content);
    // The whole JSON value of the preset file `name` + ".json" in `presetpath`,
    // unchanged; an error when the file is missing, isn't a regular file, isn't
    // JSON, is nested deeper than maxJsonDepth or isn't an object.
    ReadResult readPreset(const QString &name) const;

    // Field access by name. `text` gives "" for a missing or non-string field;
    // `flag` is true for true and for non-zero numbers; `texts` keeps only strings.
    QString text(std::string_view field) const;
    bool flag(std::string_view field) const;
    QStringList texts(std::string_view field) const;
    void set(std::string_view field, OrderedJson value);
    // Shorthands for set() with Qt values (separate names so that a string
    // literal passed to set() is never ambiguous).
    void setText(std::string_view field, const QString &value);
    void setTexts(std::string_view field, const QStringList &value);
    // Turns an on/off field over: true and non-zero become false, everything else true.
    void flip(std::string_view field);

    // The data folder found at construction and again by the load; the file
    // always goes there, whatever the fields say.
    QString dataFolder() const;
    QString prefsFilePath() const;
    // The path of the preset file `name` + ".json" in the folder of `presetpath`.
    QString presetFilePath(const QString &name) const;
    // The tool paths of a fresh record on this system, with the PATH looked up on
    // systems other than Windows and macOS.
    ToolPaths toolDefaults() const;

    OrderedJson values = OrderedJson::object();

private:
    const OrderedJson *field(std::string_view name) const;
    // Every field the program reads, in the order a fresh record holds them,
    // at its default value (`prefpath` excepted: the load sets it).
    OrderedJson defaultFields(const ToolPaths &tools) const;
    void readFile();
    void appendMissingFields();
    // Copies the file aside before a reset replaces it; false when no copy could be made.
    bool keepBrokenCopy(const QString &reason) const;
    void ensurePresetFolder(const QString &fallback);

    QString m_dataFolder;
    QString m_leftAsItIs;
};
