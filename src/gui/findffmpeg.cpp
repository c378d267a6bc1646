/*
 * Tests whether the programs named in the preferences answer as FFmpeg and FFprobe and, when one
 * doesn't and the user agrees, installs them by the platform's route: zips, a checksummed archive,
 * or advice about packages. A route changes a preference field only for a program it unpacked or
 * found answering. Success is then judged by testing the fields again, not by what the route
 * reported. Failed downloads are shown to the user, while unpacking failures go to the trace.
 */
#include "findffmpeg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>

#include "platform.h"
#include "tools/archives.h"
#include "tools/download.h"
#include "tools/install.h"
#include "trace.h"
#include "ui_downloadinfo.h"
#include "windowInit.h"

downloadinfo::downloadinfo()
    : QDialog(nullptr)
    , ui(std::make_unique<Ui_Dialog>())
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Download info"));
}

// Defined here because Ui_Dialog is a complete type only where its generated header is included,
// and deleting it needs that.
downloadinfo::~downloadinfo() = default;

void downloadinfo::showpercentage(const QString &text)
{
    ui->label_info->setText(text);
    // The download holds the thread, so without this the new text wouldn't be painted until it
    // ended. Other waiting events are handled here as well, so slots can run in the middle of a
    // download.
    QCoreApplication::processEvents();
}

QString downloadinfo::text() const
{
    return ui->label_info->text();
}

FindFFmpeg::FindFFmpeg(Mywindow &window)
    : m_window(window)
{
}

FindFFmpeg::~FindFFmpeg() = default;

void FindFFmpeg::check()
{
    // Both programs are tried; one that doesn't answer is enough to offer the install.
    const bool ffmpegFound = isFFmpegAnswer(tryFFmpeg(m_window.prefs.text("FFmpeg")));
    const bool ffprobeFound = isFFprobeAnswer(tryFFmpeg(m_window.prefs.text("FFprobe")));
    if (ffmpegFound && ffprobeFound)
        return;
    if (!askuser(installQuestion()))
        return;
    // The question box is gone from the screen before the install holds the thread.
    QCoreApplication::processEvents();
    downloadFFmpeg();
}

PresenceAnswer FindFFmpeg::tryFFmpeg(const QString &path) const
{
    return m_window.tryFFmpeg(path);
}

void FindFFmpeg::warnuser(const QString &message, const QString &title)
{
    m_window.messageBox(&m_window, title, message);
}

bool FindFFmpeg::askuser(const QString &message, const QString &title, const QString &defaultAnswer)
{
    // Only the exact text "Yes" passes true; "yes" or an empty text passes false.
    return m_window.questionBox(title, message, defaultAnswer == QLatin1String("Yes"));
}

void FindFFmpeg::downloadFFmpeg()
{
    // A route that returns false has already told the user why, so the final test is skipped.
    switch (installRouteFor(Platform::systemName())) {
    case InstallRoute::MacZips:
        if (!installMacos())
            return;
        break;
    case InstallRoute::WindowsArchive:
        if (!installWindows())
            return;
        break;
    case InstallRoute::PackageManager:
        adviseOnPackages();
        break;
    }
    // The banners, not just some text: a program that answers anything at all
    // is no proof that FFmpeg is installed.
    if (isFFmpegAnswer(tryFFmpeg(m_window.prefs.text("FFmpeg")))
        && isFFprobeAnswer(tryFFmpeg(m_window.prefs.text("FFprobe"))))
        warnuser(installedMessage());
}

bool FindFFmpeg::download(const QString &address, const QString &filePath)
{
    const QString prefix = progressPrefix(filePath);
    ::downloadinfo *shown = nullptr;
    DownloadObserver observer;
    // The window is made when the transfer starts, so a request that fails before that shows none
    // and leaves `shown` null. The member shares the type's name, hence the `::`. Assigning it
    // replaces the window of the download before.
    observer.started = [this, &shown](qint64 /*size*/) {
        downloadinfo = std::make_unique<::downloadinfo>();
        shown = downloadinfo.get();
        shown->show();
        shown->showpercentage(QString());
    };
    // Uses `shown` without a test, so it relies on started having run first. Both callbacks hold
    // references to locals and must not be called after this method returns.
    observer.chunk = [&shown, &prefix](qint64 index, qint64 size, qint64 received) {
        shown->showpercentage(progressText(prefix, index, size, received));
    };
    const DownloadResult result
        = downloadToFile(QUrl(address), filePath, m_window.toolSources.download, observer);
    // Closed before any failure message, so that the progress window doesn't stay up beside the
    // message box.
    if (shown)
        shown->close();

    switch (result.outcome) {
    case DownloadResult::Outcome::Done:
        return true;
    case DownloadResult::Outcome::HttpError:
        warnuser(httpFailureMessage(result.status, result.body));
        return false;
    case DownloadResult::Outcome::Failed:
        break;
    }
    // Reached for failures without an HTTP status to show.
    warnuser(downloadFailedMessage());
    return false;
}

// Only a failed download stops the loop; a tool that can't be unpacked is traced and the next one
// is still tried. A field set for an earlier tool stays set when a later download fails.
bool FindFFmpeg::installMacos()
{
    const QString applications = Platform::applicationsFolder();
    for (const MacTool &tool : macTools()) {
        const QString zipPath = joinPath(Platform::temporaryFolder(), tool.zipName);
        if (!download(endpointAddress(m_window.toolSources.macHost, tool.endpoint), zipPath))
            return false;
        ZipFileWithPermissions zip(zipPath);
        QString installed = joinPath(applications, tool.member);
        ExtractResult result = zip.extract(tool.member, applications);
        // When the applications folder doesn't take the program, the same zip is unpacked into the
        // data folder's own folder, and `installed` follows, so that the field names the place
        // really used.
        if (!result.ok()) {
            trace(QStringLiteral("could not install ") + tool.member + QStringLiteral(" into ") + applications
                + QStringLiteral(": ") + result.error);
            const QString fallback = toolFolder();
            QDir().mkpath(fallback);
            installed = joinPath(fallback, tool.member);
            result = zip.extract(tool.member, fallback);
        }
        // A field that named nothing would send every later run to a missing
        // program; it keeps its value and the final test tells.
        if (result.ok())
            m_window.prefs.setText(tool.field, installed);
        else
            trace(QStringLiteral("could not install ") + tool.member + QStringLiteral(": ") + result.error);
    }
    return true;
}

bool FindFFmpeg::installWindows()
{
    const QString address = endpointAddress(m_window.toolSources.windowsHost, ToolEndpoint::WindowsBuild);
    const QString archive = joinPath(Platform::temporaryFolder(), QLatin1String(kWindowsArchiveName));
    // Fetched first because it judges a leftover archive as well as a new one. Without it nothing
    // is downloaded, and the user has already been told.
    const std::optional<QByteArray> published = publishedChecksum(address);
    if (!published)
        return false;

    // An archive left by an earlier run is used only when it is the published one.
    if (QFileInfo::exists(archive) && sha256OfFile(archive) != published) {
        trace(QStringLiteral("discarding ") + archive + QStringLiteral(": not the published build"));
        QFile::remove(archive);
    }
    // Asked again because the step above may have removed the file; an archive that matched is
    // still there and saves the download.
    if (!QFileInfo::exists(archive)) {
        if (!download(address, archive))
            return false;
        // Compared before unpacking, so nothing from a file with another digest reaches the tool
        // folder.
        if (sha256OfFile(archive) != published) {
            trace(QStringLiteral("discarding ") + archive
                + QStringLiteral(": its SHA-256 is not the published one"));
            QFile::remove(archive);
            warnuser(checksumFailedMessage());
            return false;
        }
    }

    const QString target = toolFolder();
    QDir().mkpath(target);
    const ExtractResult result = extractWindowsPrograms(archive, target);
    trace(QStringLiteral("unpacked ") + QString::number(result.written.size())
        + QStringLiteral(" programs into ") + target
        + (result.ok() ? QString() : QStringLiteral("; ") + result.error));
    // Removed even when unpacking failed, so the next run downloads it afresh.
    QFile::remove(archive);
    QFile::remove(joinPath(target, QLatin1String(kUnusedWindowsProgram)));

    // The fields may name programs elsewhere that no longer work; the check
    // would then ask again at every start, however often the install ran.
    const QString ffmpeg = joinPath(target, QStringLiteral("ffmpeg.exe"));
    const QString ffprobe = joinPath(target, QStringLiteral("ffprobe.exe"));
    // Both or neither: if only ffmpeg.exe was written, both fields keep their values. The paths
    // are compared as text, so the extractor must spell them as joinPath() does here.
    if (result.written.contains(ffmpeg) && result.written.contains(ffprobe)) {
        m_window.prefs.setText("FFmpeg", ffmpeg);
        m_window.prefs.setText("FFprobe", ffprobe);
    }
    return true;
}

void FindFFmpeg::adviseOnPackages()
{
    warnuser(packageManagerMessage());
    // The user may have installed them meanwhile, or they may be on the PATH
    // while the fields name other places: take them where a fresh record
    // would look, for each field whose program doesn't answer.
    const ToolPaths defaults = m_window.prefs.toolDefaults();
    const struct
    {
        const char *field;
        QString candidate;
        bool (*found)(const PresenceAnswer &);
    } tools[] = {
        {"FFmpeg", defaults.ffmpeg, &isFFmpegAnswer},
        {"FFprobe", defaults.ffprobe, &isFFprobeAnswer},
    };
    for (const auto &tool : tools) {
        const QString stored = m_window.prefs.text(tool.field);
        // The text comparison comes first and saves running a program when the field already holds
        // the default. Each field is judged alone: if FFmpeg answers and FFprobe doesn't, only
        // FFprobe can change, and only to a candidate that answers.
        if (tool.candidate != stored && !tool.found(tryFFmpeg(stored))
            && tool.found(tryFFmpeg(tool.candidate)))
            m_window.prefs.setText(tool.field, tool.candidate);
    }
}

std::optional<QByteArray> FindFFmpeg::publishedChecksum(const QString &address)
{
    const DownloadResult result
        = fetchToMemory(QUrl(checksumAddress(address)), m_window.toolSources.download);
    if (result.outcome == DownloadResult::Outcome::HttpError) {
        warnuser(httpFailureMessage(result.status, result.body));
        return std::nullopt;
    }
    // A failed transfer and a reply without a digest both give nullopt and the same message; only
    // the second is traced.
    const std::optional<QByteArray> digest = result.ok() ? parsePublishedSha256(result.body) : std::nullopt;
    if (!digest) {
        if (result.ok())
            trace(QStringLiteral("no SHA-256 in ") + checksumAddress(address));
        warnuser(downloadFailedMessage());
    }
    return digest;
}

QString FindFFmpeg::toolFolder() const
{
    // Only names the folder; the installers create it before they unpack into it.
    return joinPath(m_window.prefs.dataFolder(), QStringLiteral("FFmpeg"));
}
