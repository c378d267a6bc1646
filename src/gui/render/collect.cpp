// Clip collection: the two folder pickers, loading clips into the to-do list,
// and drag and drop. Which files are clips is getfiles()'s.
#include "windowInit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "ui_mainwindow.h"

#include "clips/clipscan.h"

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
    engine->load(found);
}

void Mywindow::pick_watchfolder(const QStringList &clips)
{
    pick_watchfolder(CollectedFiles{clips, {}, {}});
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
