// Helper of bench_looks.sh.
//
//   bench_looks vectors <ffprobe> <clip> <cube> <folder> <WxH|source>
//     Probes the clip as the product does, bakes the LUT file <cube> as the
//     product bakes a deliverable's look (into <folder>/.reelwright), and
//     writes the argument vectors the product builds (one argument after
//     another, each ended by a NUL) into <folder>: "plain" (a review output
//     at the given size without a look), "graded" (the same with the look,
//     graded after the scale) and "source" (graded before the scale,
//     "lutAt": "source"). Each encodes nothing: its preset hands the frames
//     in yuv422p10le to FFmpeg's null muxer, so only the look differs.
//
// bench_deliverables run times each vector.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "clips/clipinfo.h"
#include "clips/proberun.h"
#include "probedclip.h"
#include "render/deliverablecommand.h"
#include "render/lutbake.h"

namespace {

int writeVectors(const QStringList &args)
{
    const QString ffprobe = args.at(0);
    const QString clipPath = args.at(1);
    const QString cube = args.at(2);
    const QDir folder(args.at(3));
    const QString scale = args.at(4);

    ClipInfo clip = probedClip(ffprobe, clipPath);
    if (!clip.processed) {
        std::fprintf(stderr, "probe failed: %s\n", qPrintable(clip.failure));
        return 1;
    }

    DeliverableOutput plain;
    plain.id = QStringLiteral("review");
    plain.kind = DeliverableKind::Review;
    plain.presetName = QStringLiteral("null");
    plain.preset = {{"-c:v", "wrapped_avframe", "-pix_fmt", "yuv422p10le", "-f", "null"}, {}, ".null"};
    plain.audio = AudioChoice::Source;
    plain.outputPath = folder.filePath(QStringLiteral("out.null"));
    if (scale != QLatin1String("source")) {
        plain.scaleWidth = scale.section(QLatin1Char('x'), 0, 0).toInt();
        plain.scaleHeight = scale.section(QLatin1Char('x'), 1, 1).toInt();
    }
    DeliverableOutput graded = plain;
    graded.look.kind = LookKind::File;
    graded.look.file = QDir::current().absoluteFilePath(cube);
    DeliverableOutput atSource = graded;
    atSource.look.atSource = true;
    std::vector<DeliverableOutput> baked{graded, atSource};
    const QString refusal
        = bakeOutputLooks(baked, folder.filePath(QStringLiteral(".reelwright")), folder.path());
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "bake refused: %s\n", qPrintable(refusal));
        return 1;
    }

    RenderSettings settings;
    settings.patchlist = QStringList();
    const auto save = [&](const QString &name, const DeliverableOutput &output) {
        const RenderCommand command
            = buildDeliverablesCommand(clip, settings, QString(), {output}, InputForm::Path);
        if (!command.ok()) {
            std::fprintf(stderr, "%s refused: %s\n", qPrintable(name), qPrintable(command.refusal));
            return false;
        }
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (const QString &argument : command.arguments) {
            file.write(argument.toUtf8());
            file.write("", 1);
        }
        return true;
    };
    return save(QStringLiteral("plain"), plain) && save(QStringLiteral("graded"), baked[0])
            && save(QStringLiteral("source"), baked[1])
        ? 0
        : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 6 && args.first() == QLatin1String("vectors"))
        return writeVectors(args.mid(1));
    std::fprintf(stderr, "usage: bench_looks vectors <ffprobe> <clip> <cube> <folder> <WxH|source>\n");
    return 2;
}
