#pragma once

#include <string_view>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "download.h"
#include "presence.h"

// What installing FFmpeg and FFprobe means on each system, and the texts the
// install shows. Pure rules; the finder (gui/findffmpeg) runs them.
//
// Vocabulary: a "host" is the host name of a download service, with a port
// when it isn't 443 ("evermeet.cx", "127.0.0.1:8443"); an "address" is a full
// HTTPS URL on it. A "chunk" is one 8192-byte piece of a download's body (the
// last may be shorter).

// The size of one chunk of a download, in bytes.
inline constexpr qint64 kChunkSize = 8192;

// How FFmpeg and FFprobe come onto a system.
enum class InstallRoute {
    // macOS: one ZIP per program, into the Applications folder or else the data folder.
    MacZips,
    // Windows: one 7z archive of a full build, its programs into the data folder.
    WindowsArchive,
    // Anything else (Linux): the system's package manager; nothing is downloaded.
    PackageManager,
};

// The route for the system `systemName` names: "darwin" in its lower-case
// form gives MacZips, "windows" WindowsArchive, anything else PackageManager.
InstallRoute installRouteFor(const QString &systemName);

// The download endpoints; their paths are fixed, their hosts are build settings.
enum class ToolEndpoint {
    MacFFprobe, // a ZIP holding the member "ffprobe"
    MacFFmpeg, // a ZIP holding the member "ffmpeg"
    WindowsBuild, // a 7z archive whose programs end ".exe"
};

// The path of `endpoint` on its host: "/ffmpeg/getrelease/ffprobe/zip",
// "/ffmpeg/getrelease/ffmpeg/zip", "/ffmpeg/builds/ffmpeg-release-full.7z".
QString endpointPath(ToolEndpoint endpoint);
// "https://" + `host` + the endpoint's path. Always HTTPS, whatever the host.
QString endpointAddress(const QString &host, ToolEndpoint endpoint);
// Where the build service publishes the SHA-256 of the file at `address`:
// `address` + ".sha256".
QString checksumAddress(const QString &address);

// The hosts the build was configured with (CMake cache variables
// REELWRIGHT_MACOS_FFMPEG_HOST, default "evermeet.cx", and
// REELWRIGHT_WINDOWS_FFMPEG_HOST, default "www.gyan.dev").
QString builtInMacHost();
QString builtInWindowsHost();

// Where the install fetches FFmpeg and how long it waits on the outside.
// The program uses the built-in values; tests point the hosts at a local
// server and trust only their own certificate authority.
struct ToolSources
{
    QString macHost = builtInMacHost();
    QString windowsHost = builtInWindowsHost();
    DownloadOptions download{};
    int presenceLimitMs = kPresenceLimitMs;
};

// One program of the macOS install, in install order (FFprobe, then FFmpeg).
struct MacTool
{
    ToolEndpoint endpoint = ToolEndpoint::MacFFprobe;
    QString zipName{}; // in the temporary folder: "ffprobe.zip"
    QString member{}; // the ZIP member and the installed file's name: "ffprobe"
    std::string_view field{}; // the preferences field that names it: "FFprobe"
};
QList<MacTool> macTools();

// The Windows archive's name in the temporary folder, "full.7z", and the
// program the build carries that Reelwright doesn't use, "ffplay.exe".
inline constexpr char kWindowsArchiveName[] = "full.7z";
inline constexpr char kUnusedWindowsProgram[] = "ffplay.exe";

// The progress dialog's prefix for a download to `filePath`, by how the path
// ends: "full.7z" gives "downloading FFmpeg / FFprobe: ", "ffmpeg.zip"
// "downloading FFmpeg: ", "ffprobe.zip" "downloading FFprobe: ", anything else "".
QString progressPrefix(const QString &filePath);

// The progress text shown before chunk `index` (0 for the first) is written.
// With a known `size` (bytes, > 0): the prefix, the integer part of
// index × 100 ÷ (size ÷ 8192) and "%" ("downloading FFmpeg: 0%"), never above
// 100. Without one (size 0: no "content-length"): the prefix and the amount
// already `received`, in megabytes with one decimal ("downloading FFmpeg: 12.5 MB").
QString progressText(const QString &prefix, qint64 index, qint64 size, qint64 received);

// The start-up check's question, five lines without a line break at the end.
QString installQuestion();
// "Something went wrong downloading...": a download that could not start,
// failed its certificate check, stalled, broke off or came short.
QString downloadFailedMessage();
// "Download failed: status code <status>\n<body>": a response of 400 or above.
// Bytes of `body` that aren't UTF-8 show as replacement characters.
QString httpFailureMessage(int status, const QByteArray &body);
// "Ok, FFmpeg / FFprobe are installed!": both programs passed the final test.
QString installedMessage();
// The Windows archive failed its SHA-256 check, so nothing was unpacked.
QString checksumFailedMessage();
// The answer to the question's Yes on a system whose packages bring FFmpeg.
QString packageManagerMessage();
// The pick's outcomes: title and text when both programs work, and the text
// (title "Warning") when either doesn't.
QString pickWorkedTitle();
QString pickWorkedMessage();
QString pickFailedMessage();

// The folder part of a tool path: all before its last "/" or "\\"; empty when
// it has none. The pick's dialog starts there.
QString folderPart(const QString &path);
// The pick's file filter: "FFmpeg (FFmpeg.*)" on "Windows" exactly, else "FFmpeg (ffmpeg)".
QString pickFilter(const QString &systemName);
// Where the pick looks for FFprobe beside the picked FFmpeg, in order: the
// picked file's folder joined with "FFprobe", then with "ffprobe" ("ffprobe.exe"
// on "Windows"). On a case-sensitive file system only the lower-case name finds
// the FFprobe of a Linux or macOS build.
QStringList ffprobeCandidates(const QString &pickedFFmpeg, const QString &systemName);
