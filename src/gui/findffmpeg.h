#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "tools/presence.h"

class Mywindow;
class Ui_Dialog;

// The progress dialog of a download: one line of text under the title
// "Download info". Made without a parent and shown modeless; closing it by
// hand doesn't stop the download.
class downloadinfo : public QDialog
{
public:
    downloadinfo();
    ~downloadinfo() override;

    // Sets the line's text, then processes pending events, so that the dialog
    // repaints while the download holds the GUI thread.
    void showpercentage(const QString &text);
    // The line's text now.
    QString text() const;

    std::unique_ptr<Ui_Dialog> ui;
};

// The FFmpeg finder: the start-up check of FFmpeg and FFprobe, the question,
// and the download and install of both. It belongs to the main window
// (Mywindow::findff), through which it reaches the preferences, the
// message-box seams and the download sources (Mywindow::toolSources).
//
// Everything runs on the GUI thread: the presence tests block it for their
// time limit at most; a download holds it but keeps the window alive.
class FindFFmpeg
{
public:
    // Keeps `window`, which must outlive the finder. Runs nothing yet.
    explicit FindFFmpeg(Mywindow &window);
    ~FindFFmpeg();
    FindFFmpeg(const FindFFmpeg &) = delete;
    FindFFmpeg &operator=(const FindFFmpeg &) = delete;

    // The start-up check: runs the presence test on the paths in `FFmpeg` and
    // `FFprobe`. Both found: nothing is shown. Otherwise asks (installQuestion())
    // and, on Yes, processes pending events once so the question is gone from
    // the screen and runs downloadFFmpeg(). Returns when all of that is over.
    void check();

    // The presence test of the program at `path` within the time limit of
    // Mywindow::toolSources (the window's tryFFmpeg).
    PresenceAnswer tryFFmpeg(const QString &path) const;
    // A message box with the main window as parent (Mywindow::messageBox).
    void warnuser(const QString &message, const QString &title = QStringLiteral("Warning"));
    // A Yes/No question without parent (Mywindow::questionBox); true for Yes.
    // `defaultAnswer` "Yes" makes Yes the default button, anything else No.
    bool askuser(const QString &message, const QString &title = QStringLiteral("Warning"),
        const QString &defaultAnswer = QStringLiteral("Yes"));

    // The install for this system (installRouteFor(Platform::systemName())):
    //   macOS: each program's ZIP into the temporary folder, its program into
    //     the Applications folder or else the data folder's "FFmpeg", and its
    //     field set to where it went. A failed download ends the install there.
    //   Windows: the build's published SHA-256, then the archive "full.7z" in
    //     the temporary folder (one already there is used only when it matches),
    //     checked before its programs are unpacked into the data folder's
    //     "FFmpeg"; the archive and "ffplay.exe" are removed and the fields
    //     point at the unpacked programs. A failed download or a checksum that
    //     doesn't match ends the install with nothing unpacked.
    //   Elsewhere: nothing is downloaded; a message says how the system's
    //     packages bring FFmpeg, and a working FFmpeg and FFprobe where a fresh
    //     record looks (the PATH) replace stored paths that don't work.
    // Last, unless the install ended early, both programs are tested; when both
    // answer with their banners, "Ok, FFmpeg / FFprobe are installed!" shows.
    void downloadFFmpeg();

    // Downloads `address` into `filePath` with a progress dialog: true when the
    // whole body is there, false after a failure it has shown itself
    // (downloadFailedMessage() or httpFailureMessage()). No dialog shows for a
    // response that fails before its body.
    bool download(const QString &address, const QString &filePath);

    // The progress dialog of the latest download; null before the first.
    std::unique_ptr<::downloadinfo> downloadinfo;

private:
    // Each returns false when the install ends early (a failure it has shown).
    bool installMacos();
    bool installWindows();
    void adviseOnPackages();
    // The SHA-256 published for `address`; empty after a failure it has shown.
    std::optional<QByteArray> publishedChecksum(const QString &address);
    // The data folder's "FFmpeg": where the programs go when nowhere else.
    QString toolFolder() const;

    Mywindow &m_window;
};
