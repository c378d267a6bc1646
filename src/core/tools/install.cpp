/*
 * Maps a system name to an install route, builds download addresses from a host and an endpoint's
 * fixed path, and supplies the texts shown around a download or a pick. Nothing is stored here
 * between calls, so results are chained by the caller: an address from endpointAddress goes into
 * checksumAddress, a prefix from progressPrefix into progressText. The zip names in macTools are
 * also the endings progressPrefix looks for, so the two must change together.
 */
#include "install.h"

#include <algorithm>
#include <cmath>

#include <QLatin1String>

#include "settings/prefs.h"

#ifndef REELWRIGHT_MACOS_FFMPEG_HOST
#error "the build defines REELWRIGHT_MACOS_FFMPEG_HOST"
#endif
#ifndef REELWRIGHT_WINDOWS_FFMPEG_HOST
#error "the build defines REELWRIGHT_WINDOWS_FFMPEG_HOST"
#endif

InstallRoute installRouteFor(const QString &systemName)
{
    const QString lower = systemName.toLower();
    if (lower.contains(QLatin1String("darwin")))
        return InstallRoute::MacZips;
    // The whole word is needed: "darwin" itself contains "win", so a shorter test would hold for
    // macOS too if it ever ran first.
    if (lower.contains(QLatin1String("windows")))
        return InstallRoute::WindowsArchive;
    return InstallRoute::PackageManager;
}

QString endpointPath(ToolEndpoint endpoint)
{
    switch (endpoint) {
    case ToolEndpoint::MacFFprobe:
        return QStringLiteral("/ffmpeg/getrelease/ffprobe/zip");
    case ToolEndpoint::MacFFmpeg:
        return QStringLiteral("/ffmpeg/getrelease/ffmpeg/zip");
    case ToolEndpoint::WindowsBuild:
        return QStringLiteral("/ffmpeg/builds/ffmpeg-release-full.7z");
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can still
    // warn when a new endpoint lacks its path.
    return {};
}

QString endpointAddress(const QString &host, ToolEndpoint endpoint)
{
    // The host is inserted as it stands, so it must carry no scheme and no trailing slash; a port
    // may follow it.
    return QStringLiteral("https://") + host + endpointPath(endpoint);
}

QString checksumAddress(const QString &address)
{
    // The suffix lands at the very end of the string, so this suits only an address without a
    // query or fragment.
    return address + QStringLiteral(".sha256");
}

QString builtInMacHost()
{
    // The macro has to expand to a string literal, because QStringLiteral builds its data at
    // compile time.
    return QStringLiteral(REELWRIGHT_MACOS_FFMPEG_HOST);
}

QString builtInWindowsHost()
{
    return QStringLiteral(REELWRIGHT_WINDOWS_FFMPEG_HOST);
}

QList<MacTool> macTools()
{
    return {
        {ToolEndpoint::MacFFprobe, QStringLiteral("ffprobe.zip"), QStringLiteral("ffprobe"), "FFprobe"},
        {ToolEndpoint::MacFFmpeg, QStringLiteral("ffmpeg.zip"), QStringLiteral("ffmpeg"), "FFmpeg"},
    };
}

QString progressPrefix(const QString &filePath)
{
    if (filePath.endsWith(QLatin1String(kWindowsArchiveName)))
        return QStringLiteral("downloading FFmpeg / FFprobe: ");
    if (filePath.endsWith(QLatin1String("ffmpeg.zip")))
        return QStringLiteral("downloading FFmpeg: ");
    if (filePath.endsWith(QLatin1String("ffprobe.zip")))
        return QStringLiteral("downloading FFprobe: ");
    return {};
}

QString progressText(const QString &prefix, qint64 index, qint64 size, qint64 received)
{
    // Megabytes are decimal here: 12,500,000 bytes received show as "12.5 MB".
    if (size <= 0) {
        // No "content-length": no share to show, so the amount so far.
        return prefix + QString::number(static_cast<double>(received) / 1e6, 'f', 1) + QStringLiteral(" MB");
    }
    // The share of whole chunks written before this one; computed in floating
    // point as "index × 100 ÷ (size ÷ 8192)", so ten chunks of a ten-chunk
    // body show 0%, 10%, ... 90%.
    const double percent
        = static_cast<double>(index) * 100.0 / (static_cast<double>(size) / static_cast<double>(kChunkSize));
    // For 20,000 bytes (about 2.44 chunks), index 1 gives 40.96 and shows 40%, index 2 gives 81.92
    // and shows 81%. The clamp holds the figure at 100 if more chunks come than the size promised.
    const qint64 whole = std::clamp<qint64>(static_cast<qint64>(std::floor(percent)), 0, 100);
    return prefix + QString::number(whole) + QLatin1Char('%');
}

QString installQuestion()
{
    return QStringLiteral("FFmpeg and/or FFprobe could not be found\n"
                          "Shall I download and install it?\n"
                          "(Nothing will work without it!)\n"
                          "It might take a while,\n"
                          "but I'll warn you when it's done.)");
}

QString downloadFailedMessage()
{
    return QStringLiteral("Something went wrong downloading...");
}

QString httpFailureMessage(int status, const QByteArray &body)
{
    return QStringLiteral("Download failed: status code ") + QString::number(status) + QLatin1Char('\n')
        + QString::fromUtf8(body);
}

QString installedMessage()
{
    return QStringLiteral("Ok, FFmpeg / FFprobe are installed!");
}

QString checksumFailedMessage()
{
    return QStringLiteral("The FFmpeg download does not match the checksum its build service publishes,\n"
                          "so nothing was installed. Please try again later.");
}

QString packageManagerMessage()
{
    return QStringLiteral(
        "On this system FFmpeg and FFprobe are installed with the system's package manager.\n"
        "On Debian and Ubuntu: sudo apt install ffmpeg\n"
        "For a build of FFmpeg elsewhere, choose its ffmpeg with Setup > Pick FFmpeg.");
}

QString pickWorkedTitle()
{
    return QStringLiteral("happy happy joy joy");
}

QString pickWorkedMessage()
{
    return QStringLiteral("Ok, seems to work!");
}

QString pickFailedMessage()
{
    return QStringLiteral("Running FFmpeg and/or FFprobe failed, nothing is going to work!");
}

QString folderPart(const QString &path)
{
    // lastIndexOf gives -1 for a separator that is absent, so the larger result is the last
    // separator of either kind, and a negative one means there is none.
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? QString() : path.left(cut);
}

QString pickFilter(const QString &systemName)
{
    // An exact, case-sensitive match, unlike installRouteFor: "windows" gets the other filter.
    return systemName == QLatin1String("Windows") ? QStringLiteral("FFmpeg (FFmpeg.*)")
                                                  : QStringLiteral("FFmpeg (ffmpeg)");
}

QStringList ffprobeCandidates(const QString &pickedFFmpeg, const QString &systemName)
{
    const QString folder = folderPart(pickedFFmpeg);
    const QString lower
        = systemName == QLatin1String("Windows") ? QStringLiteral("ffprobe.exe") : QStringLiteral("ffprobe");
    // Both candidates are returned without a look at the disk. For "/opt/ff/ffmpeg" on "Linux" the
    // folder is "/opt/ff" and the names are "FFprobe", then "ffprobe".
    return {
        joinPathFor(systemName, folder, QStringLiteral("FFprobe")), joinPathFor(systemName, folder, lower)};
}
