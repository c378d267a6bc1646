// The render command: picking the bug and starting FFmpeg for a clip. The
// argument vector is buildRenderCommand()'s (core/render/rendercommand.h).
#include "windowInit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>

#include "trace.h"

namespace {

const QString bugWarning = QStringLiteral("Png does not have position info in filename. \n"
                                          "Format is: name_hPos_vPos.png.\n"
                                          "Example: \"Logo_40_30.png\"\n"
                                          "\n"
                                          "I can use it, but it will be in the far top left though.");

} // namespace

QString Mywindow::askForPicture(
    QWidget *parent, const QString &caption, const QString &start, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, start, filter);
}

void Mywindow::pick_png(bool /*checked*/)
{
    // An empty or vanished `bugfile` is not a file, so the dialog gets an empty start folder;
    // otherwise it opens beside the current picture.
    const QFileInfo current(prefs.text("bugfile"));
    const QString start = current.isFile() ? current.absolutePath() : QString();
    const QString chosen
        = pictureDialog(this, QStringLiteral("Pick Ale:"), start, QStringLiteral("PNG files (*.png)"));
    // Cancelling gives an empty path, and returning here keeps the stored picture.
    if (chosen.isEmpty())
        return;
    // Stored before the name is checked for a position, so a picture without one is still used and
    // the warning only informs.
    prefs.setText("bugfile", chosen);
    info(QStringLiteral("overlay png loaded: ") + chosen);
    // "0:0" also comes from a name that says 0_0: the warning can't tell the two apart.
    if (getoverlaypos(chosen) == QLatin1String("0:0"))
        warnuser(bugWarning);
}

// Works out the output path from the preferences, then hands over to the overload below. On a
// refusal nothing is started: the result holds a null first member and the reason as its last.
Mywindow::RenderStart Mywindow::createclip(const ClipInfo &clip, const RenderWiring &wire)
{
    const OutputLocation output = outputLocationFor(clip, renderSettings(prefs));
    if (!output.ok()) {
        trace(QStringLiteral("Not rendering ") + clip.fullpath + QStringLiteral(": ") + output.refusal);
        return {nullptr, {}, output.refusal};
    }
    return createclip(clip, output.path, InputForm::Follow, wire);
}

// Takes the path as the caller gives it, without asking outputLocationFor(), so no location is
// refused at this point.
Mywindow::RenderStart Mywindow::createclip(
    const ClipInfo &clip, const QString &outputPath, InputForm input, const RenderWiring &wire)
{
    return engine->startFfmpeg(clip, outputPath, input, wire);
}
