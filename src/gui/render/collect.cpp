// Clip collection: the two folder pickers, loading clips into the to-do list,
// the probes' ends, and drag and drop. Which files are clips is getfiles()'s.
#include "windowInit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "ui_mainwindow.h"

#include "proberun.h"
#include "render/cliprows.h"
#include "render/clipscan.h"
#include "render/copywatch.h"
#include "trace.h"

QString Mywindow::askForFolder(QWidget *parent, const QString &caption, const QString &start)
{
    return QFileDialog::getExistingDirectory(parent, caption, start);
}

void Mywindow::pick_watchfolder(bool /*checked*/)
{
    const QString folder
        = folderDialog(this, QStringLiteral("Select a watchfolder."), prefs.text("watchfolder"));
    if (folder.isEmpty())
        return;
    loadWatchfolder(folder);
}

void Mywindow::loadWatchfolder(const QString &folder)
{
    prefs.setText("watchfolder", folder);
    // Only ever enables: the output folder may have gone since it was picked,
    // and the watch loop deals with that when it runs.
    if (isFolder(prefs.text("lastoutputloc")))
        buttonsOnOff(true);

    // A folder without clips is still the watch folder, but keeps the clips shown.
    if (const std::optional<CollectedFiles> found = getfiles({folder}, prefs.flag("sourceSub")))
        pick_watchfolder(*found);
}

void Mywindow::pick_watchfolder(const CollectedFiles &found)
{
    // An empty list would leave the table showing clips the list no longer holds.
    if (found.paths.isEmpty() && found.unreadable.isEmpty())
        return;

    for (const QByteArray &path : found.unreadable)
        trace(unreadableClipLine(path));
    const QString ffprobe = prefs.text("FFprobe");
    std::vector<ClipInfo> clips = loadedClips(found, donelist);
    std::vector<std::shared_ptr<ClipInfo>> loaded;
    loaded.reserve(clips.size());
    for (ClipInfo &made : clips) {
        auto clip = std::make_shared<ClipInfo>(std::move(made));
        // A clip that fails as it is made has a name no program can be handed
        // (unreadableClip()): FFprobe would be asked about another file.
        if (clip->status != QLatin1String("failed"))
            probing.emplace(probes->enqueue(ffprobe, clip->fullpath), clip);
        loaded.push_back(std::move(clip));
    }
    // The records of the list replaced here stay in `probing` until their runs end.
    todolist = std::move(loaded);
    displayClips();
}

void Mywindow::pick_watchfolder(const QStringList &clips)
{
    pick_watchfolder(CollectedFiles{clips, {}, {}});
}

void Mywindow::probeFinished(int job, const ProbeOutcome &outcome)
{
    const auto found = probing.find(job);
    if (found == probing.end())
        return;
    const std::shared_ptr<ClipInfo> clip = found->second;
    probing.erase(found);

    // A clip that couldn't be probed becomes "failed" with the reason as its
    // Status tool tip, and is never rendered.
    for (const QString &line : applyProbeOutcome(*clip, outcome))
        trace(line);
    // What the probe's length was measured on: the file may grow on after it.
    watchStates[clip].probedBytes = QFileInfo(clip->fullpath).size();
    // A recorder's file has no length until it is closed, and it ends in a
    // random index pack only then: while watching, such a clip is probed once
    // more when its size stops changing, before it counts as failed.
    if (clip->status == QLatin1String("failed") && ui->startwatching->text().contains(QLatin1String("Stop"))) {
        ClipWatchState &state = watchStates[clip];
        if (!state.reprobed && !endsInRandomIndexPack(clip->fullpath)) {
            state.reprobed = true;
            state.reprobeWhenStill = true;
            trace(QStringLiteral("Probe failed while the clip may still be written; probing again once it stops growing: ")
                + clip->fullpath);
            clip->status = QStringLiteral("todo");
        }
    }
    if (!displayTimer.isActive())
        displayTimer.start();
}

void Mywindow::pick_outfolder()
{
    const QString folder
        = folderDialog(this, QStringLiteral("Select an Output folder."), prefs.text("lastoutputloc"));
    if (folder.isEmpty())
        return;
    prefs.setText("lastoutputloc", folder);
    if (isFolder(prefs.text("watchfolder")))
        buttonsOnOff(true);
}

void Mywindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void Mywindow::dropEvent(QDropEvent *event)
{
    QList<QUrl> local;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl &url : urls) {
        // A web address dropped along with files names nothing on this disk.
        if (url.isLocalFile())
            local.append(url);
    }
    if (local.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();

    // A dropped folder is a pick of that folder, the dialog's answer given by
    // hand: it becomes the watch folder, and "Include subfolders" decides as
    // for a pick, so the table shows what watching will watch. Further items
    // dropped with it are not loaded.
    const QString first = local.first().toLocalFile();
    if (isFolder(first)) {
        loadWatchfolder(first);
        return;
    }
    // Dropped files are loaded as they are, by the same rules as a folder's;
    // the watch folder stays. Folders dropped after them count with all their
    // subfolders.
    if (const std::optional<CollectedFiles> found = getDroppedFiles(local, true))
        pick_watchfolder(*found);
}
