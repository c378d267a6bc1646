#include "settings/prefs.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform.h"
#include "trace.h"

namespace {

const QLatin1String kPrefsFileName("preferences.json");
const QLatin1String kPresetSuffix(".json");

// The fields the reset sets, in the order it sets them. `version` comes after
// `colorsystem` here; on a fresh record it already exists, so it keeps its place
// at the top.
const char *const kResetFields[] = {
    "FFmpeg",
    "FFprobe",
    "patchlist",
    "colorsystem",
    "version",
    "lastoutputloc",
    "watchfolder",
    "outputfolder",
    "limitCPU",
    "sourceSub",
    "retainSub",
    "deinterlace",
    "addbug",
    "bugfile",
    "burnin",
    "fontfile",
    "fontsize",
    "offset",
    "TCoffset",
    "presetlist",
    "preset",
    "codecdict",
};

std::string toStd(const QString &text)
{
    return text.toUtf8().toStdString();
}

OrderedJson toJson(const QStringList &texts)
{
    OrderedJson array = OrderedJson::array();
    for (const QString &text : texts)
        array.push_back(toStd(text));
    return array;
}

OrderedJson presetContent(std::vector<std::string> video, std::vector<std::string> audio, std::string format)
{
    OrderedJson content = OrderedJson::object();
    content["VideoCodec"] = std::move(video);
    content["AudioCodec"] = std::move(audio);
    content["Format"] = std::vector<std::string>{std::move(format)};
    return content;
}

bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// A preset name comes from a file name in the preset folder; one that would
// reach outside that folder is refused rather than followed.
bool isSafePresetName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')))
        return false;
    return !(Platform::isWindows() && name.contains(QLatin1Char('\\')));
}

} // namespace

ToolPaths defaultToolPaths(const QString &systemName, const QString &dataFolder, const QString &ffmpegOnPath,
    const QString &ffprobeOnPath)
{
    // Same tests as Platform::isMacOS() and isWindows(), on the name handed in.
    if (systemName.toLower().contains(QLatin1String("dar")))
        return {QStringLiteral("/Applications/ffmpeg"), QStringLiteral("/Applications/ffprobe")};
    const QString toolFolder = joinPathFor(systemName, dataFolder, QStringLiteral("FFmpeg"));
    ToolPaths installed{joinPathFor(systemName, toolFolder, QStringLiteral("ffmpeg.exe")),
        joinPathFor(systemName, toolFolder, QStringLiteral("ffprobe.exe"))};
    if (systemName == QLatin1String("Windows"))
        return installed;
    // Elsewhere FFmpeg normally comes from the system's packages.
    return {ffmpegOnPath.isEmpty() ? installed.ffmpeg : ffmpegOnPath,
        ffprobeOnPath.isEmpty() ? installed.ffprobe : ffprobeOnPath};
}

QStringList presetNames(const QStringList &fileNames)
{
    QStringList names;
    for (const QString &fileName : fileNames) {
        if (fileName.endsWith(kPresetSuffix, Qt::CaseSensitive) && fileName.size() > kPresetSuffix.size())
            names.append(fileName.chopped(kPresetSuffix.size()));
    }
    std::sort(names.begin(), names.end(), codePointLess);
    return names;
}

QStringList presetFolderFiles(const QString &folder)
{
    QStringList names;
    // QDir::Files alone would leave out hidden files and let a link to a FIFO
    // through; reading a FIFO waits for a writer that never comes.
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (entry.isFile())
            names.append(entry.fileName());
    }
    return names;
}

Prefs::Prefs(const QString &version)
    : m_dataFolder(locateDataFolder())
{
    values["version"] = toStd(version);
}

QString Prefs::locateDataFolder()
{
    // GenericDataLocation is the per-user data folder without the application
    // names that QCoreApplication may or may not have been given: ~/.local/share
    // on Linux, %LOCALAPPDATA% on Windows (local, not roaming: the FFmpeg
    // install lives here and should not travel with the profile), and
    // ~/Library/Application Support on macOS. The author level is left out on
    // macOS, where folders there are named after the application alone.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    const QString folder = Platform::isMacOS() ? base + QLatin1String("/Reelwright")
                                               : base + QLatin1String("/Larkspur/Reelwright");
    return QDir::toNativeSeparators(folder);
}

void Prefs::loadprefs()
{
    m_dataFolder = locateDataFolder();
    m_leftAsItIs.clear();
    const QString defaultPresetFolder = joinPath(m_dataFolder, QStringLiteral("presets"));
    setText("presetpath", defaultPresetFolder);
    if (!QFileInfo(defaultPresetFolder).isDir()) {
        // On the first start this creates the data folder too.
        if (QDir().mkpath(defaultPresetFolder))
            trace("succes");
        else
            trace("mkdir settingsfolder failed");
    }

    readFile();
    if (text("version") != QLatin1String(gVersion))
        refreshprefs();

    ensurePresetFolder(defaultPresetFolder);
    // Every regular file whose name ends in ".json" counts, ".draft.json" too:
    // writing the defaults beside a folder that holds only hidden presets would
    // replace the user's choice with one of them.
    if (presetNames(presetFolderFiles(text("presetpath"))).isEmpty())
        makePresets();
    const QStringList names = presetNames(presetFolderFiles(text("presetpath")));
    setTexts("presetlist", names);
    if (!names.isEmpty() && !names.contains(text("preset")))
        setText("preset", names.first());

    setText("prefpath", m_dataFolder);
}

void Prefs::readFile()
{
    const QString path = prefsFilePath();
    if (!QFileInfo::exists(path)) {
        // The first start: nothing to keep.
        refreshprefs();
        return;
    }
    ReadResult read = readJsonFile(path);
    if (read.value && read.value->is_object()) {
        values = std::move(*read.value);
        appendMissingFields();
        return;
    }
    if (!keepBrokenCopy(
            read.value ? QStringLiteral("%1 does not hold a JSON object").arg(path) : read.error)) {
        // Without a copy the reset's save would be the end of whatever the file
        // holds. Left alone, it is still there once the user has fixed its mode.
        m_leftAsItIs = QStringLiteral("%1 can't be read and no copy of it could be kept").arg(path);
        trace(m_leftAsItIs + QLatin1String("; the defaults are used and the file is left as it is"));
    }
    refreshprefs();
}

void Prefs::appendMissingFields()
{
    ToolPaths tools{text("FFmpeg"), text("FFprobe")};
    if (!values.contains("FFmpeg") || !values.contains("FFprobe"))
        tools = toolDefaults();
    const OrderedJson defaults = defaultFields(tools);
    for (const auto &[key, value] : defaults.items()) {
        if (!values.contains(key))
            values[key] = value;
    }
}

bool Prefs::keepBrokenCopy(const QString &reason) const
{
    // The reset is about to overwrite the file; whatever the user had in it is
    // kept beside it, so a hand edit gone wrong can be repaired.
    const QString path = prefsFilePath();
    const QString stem = path + QLatin1String(".broken-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = stem;
    for (int n = 1; QFileInfo::exists(copy); ++n)
        copy = stem + QLatin1Char('-') + QString::number(n);
    if (QFile::copy(path, copy)) {
        trace(reason + QLatin1String("; the old file is kept as ") + copy);
        return true;
    }
    trace(reason + QLatin1String("; no copy of the old file could be kept at ") + copy);
    return false;
}

void Prefs::ensurePresetFolder(const QString &fallback)
{
    const QString stored = text("presetpath");
    if (QFileInfo(stored).isDir())
        return;
    // A file carried over from another account or machine can name a folder
    // that isn't here; the data folder's own preset folder takes its place.
    if (stored != fallback)
        trace(QLatin1String("preset folder \"") + stored + QLatin1String("\" is not a folder; using ")
            + fallback);
    if (!QFileInfo(fallback).isDir() && !QDir().mkpath(fallback))
        trace(QLatin1String("cannot create the preset folder ") + fallback);
    setText("presetpath", fallback);
}

void Prefs::refreshprefs()
{
    trace("refresh");
    ToolPaths tools{text("FFmpeg"), text("FFprobe")};
    if (!isFile(tools.ffmpeg) || !isFile(tools.ffprobe))
        tools = toolDefaults();
    const OrderedJson defaults = defaultFields(tools);
    for (const char *name : kResetFields)
        set(name, defaults.at(name));
    saveprefs();
}

WriteResult Prefs::saveprefs()
{
    if (!m_leftAsItIs.isEmpty()) {
        trace(QLatin1String("not saving the settings: ") + m_leftAsItIs);
        return {};
    }
    trace("SAVING");
    // The data folder normally exists since the load made the preset folder in
    // it, but the user may have removed it while the program ran.
    if (!QFileInfo(m_dataFolder).isDir())
        QDir().mkpath(m_dataFolder);
    const WriteResult result = writeSettingsFile(prefsFilePath(), values);
    if (!result.ok())
        trace(result.error);
    return result;
}

OrderedJson Prefs::defaultFields(const ToolPaths &tools) const
{
    OrderedJson fields = OrderedJson::object();
    fields["version"] = gVersion;
    fields["presetpath"] = toStd(joinPath(m_dataFolder, QStringLiteral("presets")));
    fields["FFmpeg"] = toStd(tools.ffmpeg);
    fields["FFprobe"] = toStd(tools.ffprobe);
    fields["patchlist"] = OrderedJson::array({"video 1", "video 2"});
    fields["colorsystem"] = "25";
    fields["lastoutputloc"] = "";
    fields["watchfolder"] = "";
    fields["outputfolder"] = "";
    fields["limitCPU"] = false;
    fields["sourceSub"] = true;
    // A number, not false: the check box writes booleans once it is toggled,
    // and both mean off.
    fields["retainSub"] = 0;
    fields["deinterlace"] = false;
    fields["addbug"] = false;
    fields["bugfile"] = "";
    fields["burnin"] = false;
    fields["fontfile"] = toStd(joinPath(m_dataFolder, QStringLiteral("courbd.ttf")));
    fields["fontsize"] = 5;
    fields["offset"] = 0;
    fields["TCoffset"] = "00:00:00:00";
    fields["presetlist"] = OrderedJson::array();
    fields["preset"] = "";
    fields["codecdict"] = OrderedJson::array();
    return fields;
}

ToolPaths Prefs::toolDefaults() const
{
    QString ffmpegOnPath;
    QString ffprobeOnPath;
    if (!Platform::isWindows() && !Platform::isMacOS()) {
        ffmpegOnPath = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        ffprobeOnPath = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    }
    return defaultToolPaths(Platform::systemName(), m_dataFolder, ffmpegOnPath, ffprobeOnPath);
}

void Prefs::makePresets()
{
    for (const auto &[name, content] : defaultPresets())
        savePreset(name, content);
}

std::vector<std::pair<QString, OrderedJson>> Prefs::defaultPresets()
{
    const std::vector<std::string> aac{"-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000"};
    const std::vector<std::string> pcm{"-c:a", "pcm_s24le"};
    const auto prores = [](const char *profile) {
        return std::vector<std::string>{
            "-c:v", "prores", "-profile:v", profile, "-vendor", "ap10", "-pix_fmt", "yuv422p10le"};
    };
    return {
        {QStringLiteral("H264 easy search Mov"),
            presetContent(
                {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "medium", "-g", "30", "-crf", "23"},
                aac, ".mov")},
        {QStringLiteral("H264 Mp4, Ultrafast"),
            presetContent({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-crf", "23"},
                aac, ".mp4")},
        {QStringLiteral("Prores Proxy"), presetContent(prores("0"), pcm, ".mov")},
        {QStringLiteral("Prores LT"), presetContent(prores("1"), pcm, ".mov")},
        {QStringLiteral("Prores STD"), presetContent(prores("2"), pcm, ".mov")},
        {QStringLiteral("Prores HQ"), presetContent(prores("3"), pcm, ".mov")},
    };
}

QString Prefs::choosePreset(const QString &name)
{
    const ReadResult read = readPreset(name);
    if (read.value) {
        set("preset", toStd(name));
        set("codecdict", *read.value);
        return {};
    }
    for (const auto &[defaultName, content] : defaultPresets()) {
        if (defaultName == name && !QFileInfo::exists(presetFilePath(name))) {
            set("preset", toStd(name));
            set("codecdict", content);
            return {};
        }
    }
    return read.error;
}

QString Prefs::loadWithoutWriting(const QString &file)
{
    m_dataFolder = locateDataFolder();
    m_leftAsItIs.clear();
    const QString path = file.isEmpty() ? prefsFilePath() : file;
    values = OrderedJson::object();
    if (QFileInfo::exists(path)) {
        ReadResult read = readJsonFile(path);
        if (!read.value)
            return read.error;
        if (!read.value->is_object())
            return QStringLiteral("%1 does not hold a JSON object").arg(path);
        values = std::move(*read.value);
    } else if (!file.isEmpty()) {
        return QStringLiteral("%1 doesn't exist").arg(path);
    }
    appendMissingFields();
    // As the load chooses: the presets there, or, where none were ever
    // written, the defaults; the first of them when the saved one isn't among them.
    QStringList names = presetNames(presetFolderFiles(text("presetpath")));
    if (names.isEmpty()) {
        for (const auto &[name, content] : defaultPresets())
            names.append(name + QStringLiteral(".json"));
        names = presetNames(names);
    }
    setTexts("presetlist", names);
    if (!names.contains(text("preset")))
        setText("preset", names.first());
    setText("prefpath", m_dataFolder);
    return {};
}

WriteResult Prefs::savePreset(const QString &name, const OrderedJson &content)
{
    if (!isSafePresetName(name)) {
        const WriteResult refused{QLatin1String("not a preset name: \"") + name + QLatin1Char('"')};
        trace(refused.error);
        return refused;
    }
    if (text("presetpath").isEmpty()) {
        const WriteResult refused{QStringLiteral("no preset folder set")};
        trace(refused.error);
        return refused;
    }
    const WriteResult result = writeSettingsFile(presetFilePath(name), content);
    if (!result.ok())
        trace(result.error);
    return result;
}

ReadResult Prefs::readPreset(const QString &name) const
{
    if (!isSafePresetName(name))
        return {std::nullopt, QLatin1String("not a preset name: \"") + name + QLatin1Char('"')};
    // An empty folder name would mean the working folder.
    if (text("presetpath").isEmpty())
        return {std::nullopt, QStringLiteral("no preset folder set")};
    const QString path = presetFilePath(name);
    ReadResult read = readJsonFile(path);
    // The render looks up keys in the preset; anything but an object has none.
    if (read.value && !read.value->is_object())
        return {std::nullopt, QStringLiteral("%1 does not hold a JSON object").arg(path)};
    return read;
}

const OrderedJson *Prefs::field(std::string_view name) const
{
    if (!values.is_object())
        return nullptr;
    const auto found = values.find(std::string(name));
    return found == values.end() ? nullptr : &*found;
}

QString Prefs::text(std::string_view name) const
{
    const OrderedJson *value = field(name);
    if (!value || !value->is_string())
        return {};
    return QString::fromStdString(value->get_ref<const std::string &>());
}

bool Prefs::flag(std::string_view name) const
{
    const OrderedJson *value = field(name);
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0.0;
    return false;
}

QStringList Prefs::texts(std::string_view name) const
{
    const OrderedJson *value = field(name);
    QStringList result;
    if (!value || !value->is_array())
        return result;
    for (const OrderedJson &element : *value) {
        if (element.is_string())
            result.append(QString::fromStdString(element.get_ref<const std::string &>()));
    }
    return result;
}

void Prefs::set(std::string_view name, OrderedJson value)
{
    if (!values.is_object())
        values = OrderedJson::object();
    // operator[] appends a new key at the end and keeps an existing key's place.
    values[std::string(name)] = std::move(value);
}

void Prefs::setText(std::string_view name, const QString &value)
{
    set(name, toStd(value));
}

void Prefs::setTexts(std::string_view name, const QStringList &value)
{
    set(name, toJson(value));
}

void Prefs::flip(std::string_view name)
{
    set(name, !flag(name));
}

QString Prefs::dataFolder() const
{
    return m_dataFolder;
}

QString Prefs::prefsFilePath() const
{
    return QDir(m_dataFolder).filePath(kPrefsFileName);
}

QString Prefs::presetFilePath(const QString &name) const
{
    return QDir(text("presetpath")).filePath(name + kPresetSuffix);
}
