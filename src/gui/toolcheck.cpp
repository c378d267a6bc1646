// Mywindow: the FFmpeg tool check at start and Setup > Pick FFmpeg. The
// finder (findffmpeg.cpp) does the check's work; the rules are in core/tools.
#include <QFileDialog>
#include <QMessageBox>

#include "findffmpeg.h"
#include "platform.h"
#include "tools/install.h"
#include "windowInit.h"

void Mywindow::init_ff_test()
{
    // The finder is stored before its check starts, so findff is already set for whatever runs
    // while check() is still working.
    findff = std::make_unique<FindFFmpeg>(*this);
    findff->check();
}

void Mywindow::pickFFmpeg()
{
    const QString system = Platform::systemName();
    const QString picked = fileDialog(
        this, QStringLiteral("Pick FFmpeg:"), folderPart(prefs.text("FFmpeg")), pickFilter(system));
    if (picked.isEmpty())
        return;

    // The answer is kept rather than returned on, because the FFprobe search below runs even when
    // the picked program fails. One pick can therefore store FFprobe alone and still end in the
    // failure message.
    const bool ffmpegFound = isFFmpegAnswer(tryFFmpeg(picked));
    if (ffmpegFound)
        prefs.setText("FFmpeg", picked);
    bool ffprobeFound = false;
    // The first candidate that passes wins: if the second of three answers, the third is never run
    // and can't overwrite the field.
    for (const QString &candidate : ffprobeCandidates(picked, system)) {
        if (isFFprobeAnswer(tryFFmpeg(candidate))) {
            prefs.setText("FFprobe", candidate);
            ffprobeFound = true;
            break;
        }
    }

    if (ffmpegFound && ffprobeFound)
        warnuser(pickWorkedMessage(), pickWorkedTitle());
    else
        warnuser(pickFailedMessage());
}

PresenceAnswer Mywindow::tryFFmpeg(const QString &path) const
{
    // The limit counts per program, so a pick that tries several candidates can take several times
    // as long.
    return runPresenceTest(path, toolSources.presenceLimitMs);
}

bool Mywindow::askQuestion(const QString &title, const QString &message, bool defaultYes)
{
    QMessageBox box;
    box.setWindowTitle(title);
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    box.setText(message);
    // Escape counts as No, even where Yes is the default button.
    return box.exec() == QMessageBox::Yes;
}

QString Mywindow::askForFile(
    QWidget *parent, const QString &caption, const QString &start, const QString &filter)
{
    return QFileDialog::getOpenFileName(
        parent, caption, start, filter, nullptr, QFileDialog::DontUseNativeDialog);
}
