#pragma once

// What the watch-loop tests share: a window in a temporary HOME pointed at
// the real FFmpeg and FFprobe, watch and output folders, clips made with the
// real FFmpeg, and ways to copy a clip in as a camera card's copy would (at
// a rate, with a pause, or stopping for good).

#include <cerrno>
#include <csignal>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "appcontext.h"
#include "boxcatcher.h"
#include "clips/clipinfo.h"
#include "clips/proberun.h"
#include "engineclips.h"
#include "testhome.h"
#include "ui_mainwindow.h"
#include "watch/copywatch.h"
#include "watch/renderjob.h"
#include "windowInit.h"

namespace watchtest {

inline const QString ffmpeg = QStringLiteral(FFMPEG_EXECUTABLE);
inline const QString ffprobe = QStringLiteral(FFPROBE_EXECUTABLE);
inline const QString resourceFolder = QStringLiteral(REELWRIGHT_RESOURCE_DIR);
// The camera and broadcast MXF fixtures beside the project (their README
// says what each holds): the path of `relative` below them, or empty when it
// isn't there (a checkout without the shared folder).
inline QString mxfFixture(const QString &relative)
{
    const QString path = QStringLiteral(MXF_FIXTURE_DIR "/") + relative;
    return QFileInfo(path).isFile() ? path : QString();
}

// Renders here take seconds; a busy machine may take many times that.
constexpr int renderTimeoutMs = 240000;

// Runs `program` to its end; its exit code, or -1 when it didn't end well.
inline int runProgram(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted() || !process.waitForFinished(renderTimeoutMs))
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A small 25 fps MXF of `seconds` with `tones` mono tones (each its own
// stream) and the timecode `tc`.
inline bool makeClip(
    const QString &path, int seconds = 1, const QString &tc = QStringLiteral("10:00:00:00"), int tones = 2)
{
    const QString duration = QString::number(seconds);
    QStringList args{"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=320x180:rate=25:duration=" + duration};
    for (int tone = 0; tone < tones; ++tone)
        args << "-f"
             << "lavfi"
             << "-i"
             << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2")
                    .arg(440 + 110 * tone)
                    .arg(duration);
    args << "-map"
         << "0:v";
    for (int tone = 0; tone < tones; ++tone)
        args << "-map" << QStringLiteral("%1:a").arg(tone + 1);
    args << "-c:v"
         << "mpeg2video"
         << "-pix_fmt"
         << "yuv422p"
         << "-b:v"
         << "4M"
         << "-c:a"
         << "pcm_s24le"
         << "-timecode" << tc << "-f"
         << "mxf" << path;
    return runProgram(ffmpeg, args) == 0;
}

// A 1080p25 DNxHD MXF of `seconds` (about 23 MB a second): past the load
// threshold of 35 MiB from two seconds on.
inline bool makeLargeClip(const QString &path, int seconds, const QString &tc = QStringLiteral("10:00:00:00"))
{
    const QString duration = QString::number(seconds);
    return runProgram(ffmpeg,
               {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=1920x1080:rate=25:duration=" + duration, "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=" + duration, "-map", "0:v", "-map", "1:a",
                   "-c:v", "dnxhd", "-b:v", "185M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-timecode",
                   tc, "-f", "mxf", path})
        == 0;
}

inline QByteArray checksum(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Every file below `folder`, relative to it, sorted; hidden ones too.
inline QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// The files below an output folder apart from its ingest record (the CSV, the ALE files and the
// ascmhl history), which the record's own tests look at, and the program's own folder there
// (".reelwright/": the farm's spool, the record's lock while a write holds it).
inline QStringList outputsBelow(const QString &folder)
{
    QStringList outputs;
    for (const QString &file : filesBelow(folder)) {
        const bool record = file == QLatin1String("reelwright-ingest.csv")
            || (file.startsWith(QLatin1String("reelwright-ingest_")) && file.endsWith(QLatin1String(".ale")))
            || file.startsWith(QLatin1String("ascmhl/")) || file.startsWith(QLatin1String(".reelwright/"));
        if (!record)
            outputs.append(file);
    }
    return outputs;
}

// What FFprobe reads in an output: frames, timecode, audio channels, reel name.
struct OutputFacts
{
    bool read = false;
    int frames = -1;
    QString timecode{};
    int audioChannels = 0;
    QString reelName{};
    // The streams' lengths in seconds (-1 when not given).
    double videoSeconds = -1;
    double audioSeconds = -1;
};

inline OutputFacts outputFacts(const QString &path)
{
    QProcess process;
    process.start(ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    process.waitForFinished(60000);
    const ReadResult answer = readProbeAnswer(process.readAllStandardOutput());
    OutputFacts facts;
    if (!answer.value || !answer.value->contains("streams"))
        return facts;
    facts.read = true;
    auto text = [](const OrderedJson &object, const char *key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                           : QString();
    };
    for (const OrderedJson &stream : (*answer.value)["streams"]) {
        const QString type = text(stream, "codec_type");
        const OrderedJson tags = stream.value("tags", OrderedJson::object());
        bool timed = false;
        const double seconds = text(stream, "duration").toDouble(&timed);
        if (type == QLatin1String("video")) {
            facts.frames = text(stream, "nb_frames").toInt();
            facts.timecode = text(tags, "timecode");
            facts.videoSeconds = timed ? seconds : -1;
        } else if (type == QLatin1String("audio")) {
            facts.audioChannels += stream.value("channels", 0);
            facts.audioSeconds = timed ? seconds : -1;
        }
        if (facts.reelName.isEmpty())
            facts.reelName = text(tags, "reel_name");
    }
    return facts;
}

// Copies `source` to `target` in chunks, `bytesPerTick` every `tickMs`, as a
// card copy does; pauses once for `pauseMs` after `pauseAfter` bytes, and
// stops for good after `stopAfter` bytes (when >= 0).
class SlowCopy : public QObject
{
public:
    SlowCopy(const QString &source, const QString &target, qint64 bytesPerTick, int tickMs = 100)
        : m_bytesPerTick(bytesPerTick)
    {
        QFile in(source);
        if (in.open(QIODevice::ReadOnly))
            m_data = in.readAll();
        m_out.setFileName(target);
        m_timer.setInterval(tickMs);
        connect(&m_timer, &QTimer::timeout, this, &SlowCopy::step);
    }
    qint64 pauseAfter = -1;
    int pauseMs = 0;
    qint64 stopAfter = -1;
    // Sets the file's full size first and fills it in place after, as SMB
    // copies and some copy tools do.
    bool preallocate = false;

    bool start()
    {
        if (m_data.isEmpty() || !m_out.open(QIODevice::ReadWrite | QIODevice::Truncate))
            return false;
        if (preallocate && !m_out.resize(m_data.size()))
            return false;
        m_timer.start();
        return true;
    }
    bool finished() const { return m_written == m_data.size(); }
    bool stopped() const { return !m_timer.isActive(); }
    qint64 written() const { return m_written; }

private:
    void step()
    {
        qint64 next = std::min<qint64>(m_written + m_bytesPerTick, m_data.size());
        if (pauseAfter >= 0 && m_written < pauseAfter && next >= pauseAfter)
            next = pauseAfter;
        if (stopAfter >= 0 && next >= stopAfter)
            next = stopAfter;
        m_out.seek(m_written);
        m_out.write(m_data.constData() + m_written, next - m_written);
        m_out.flush();
        m_written = next;
        if (m_written == m_data.size() || m_written == stopAfter) {
            m_timer.stop();
            if (m_written == m_data.size())
                m_out.close();
            return;
        }
        if (m_written == pauseAfter && pauseMs > 0) {
            m_timer.stop();
            QTimer::singleShot(pauseMs, this, [this] { m_timer.start(); });
            pauseAfter = -1;
        }
    }

    QByteArray m_data;
    QFile m_out;
    QTimer m_timer;
    qint64 m_bytesPerTick;
    qint64 m_written = 0;
};

inline QByteArray checksumOf(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The file without its random index pack: a recorder's or a copier's MXF that
// never got one. The last 4 bytes give the pack's length.
inline QByteArray withoutRandomIndexPack(const QByteArray &mxf)
{
    if (mxf.size() < 4)
        return {};
    const auto *tail = reinterpret_cast<const uchar *>(mxf.constData() + mxf.size() - 4);
    const qint64 length
        = qint64(tail[0]) << 24 | qint64(tail[1]) << 16 | qint64(tail[2]) << 8 | qint64(tail[3]);
    if (length < 20 || length > mxf.size() || mxf.mid(mxf.size() - length, 16) != randomIndexPackKey)
        return {};
    return mxf.left(mxf.size() - length);
}

// Whether the process has ended: gone, or a zombie its new parent hasn't
// reaped yet (a container's first process may never reap).
inline bool processGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

// A window set up for watching: temporary HOME, watch and output folders, the
// real FFmpeg and FFprobe, the preset `preset`.
struct WatchFixture
{
    QTemporaryDir root;
    QString watch;
    QString out;
    std::unique_ptr<Mywindow> window;
    BoxCatcher boxes;

    bool setUp(AppContext &context, const QString &preset = QStringLiteral("H264 Mp4, Ultrafast"))
    {
        if (!root.isValid())
            return false;
        watch = root.path() + QStringLiteral("/watch");
        out = root.path() + QStringLiteral("/out");
        if (!QDir().mkpath(watch) || !QDir().mkpath(out))
            return false;
        window = std::make_unique<Mywindow>(context);
        window->prefs.setText("FFmpeg", ffmpeg);
        window->prefs.setText("FFprobe", ffprobe);
        window->prefs.setText("watchfolder", watch);
        window->prefs.setText("lastoutputloc", out);
        window->prefs.set("addbug", false);
        window->prefs.set("burnin", false);
        window->prefs.set("retainSub", false);
        window->prefs.set("sourceSub", false);
        // One render at a time whatever the machine's cores (renders at once
        // have tests of their own).
        window->prefs.set("rendersAtOnce", 1);
        window->set_preset(preset);
        // Small clips in these tests; the threshold itself has a test of its own.
        {
            WatchEngine::Limits limits = window->engine->limits();
            limits.loadThresholdBytes = 0;
            window->engine->setLimits(limits);
        }
        window->buttonsOnOff(true);
        return window->prefs.text("preset") == preset;
    }

    // Renders start a moment after the tick that found their clip ready
    // rather than renderStartDelayMs later: for tests that do nothing in
    // between (the delay itself has tests of its own).
    void startRendersSoon()
    {
        WatchEngine::Limits limits = window->engine->limits();
        limits.renderStartDelayMs = 100;
        window->engine->setLimits(limits);
    }

    QString buttonText() const { return window->ui->startwatching->text(); }
    QString statusLine() const { return window->ui->info->text(); }
    void press() { window->ui->startwatching->click(); }

    std::shared_ptr<ClipInfo> clip(const QString &basename) const
    {
        return clipNamed(*window->engine, basename);
    }
    QString status(const QString &basename) const { return statusOfClip(*window->engine, basename); }
    // Whether every record write the engine started has ended: a clip is
    // "done" before its row reaches the record, which is written on a
    // thread of its own.
    bool recordSettled() const { return !window->engine->recordBeingWritten(); }
};

// Every status a clip goes through (a rendering percentage counts as
// "rendering") and every FFmpeg started for it, looked at every few
// milliseconds: a second render shows as a second process, and as the clip
// going back to "todo" in between.
class RenderTrail : public QObject
{
public:
    RenderTrail(WatchFixture &fixture, const QString &basename)
        : m_fixture(fixture)
        , m_basename(basename)
    {
        connect(&m_timer, &QTimer::timeout, this, &RenderTrail::look);
        m_timer.start(5);
    }
    QStringList statuses;
    QList<qint64> pids;
    // How each render read its clip, in the order they started.
    QList<InputForm> inputs;

    int renders() const { return int(pids.size()); }
    bool allEnded() const
    {
        for (const qint64 pid : pids)
            if (!processGone(pid))
                return false;
        return true;
    }
    void look()
    {
        QString status = m_fixture.status(m_basename);
        if (status.startsWith(QLatin1String("rendering")))
            status = QStringLiteral("rendering");
        if (!status.isEmpty() && (statuses.isEmpty() || statuses.back() != status))
            statuses.append(status);
        for (const auto &job : m_fixture.window->engine->renders()) {
            if (job->clip()->basename != m_basename || job->processId() <= 0)
                continue;
            const qint64 pid = job->processId();
            if (pid > 0 && !pids.contains(pid)) {
                pids.append(pid);
                inputs.append(job->input());
            }
        }
    }

private:
    WatchFixture &m_fixture;
    QString m_basename;
    QTimer m_timer;
};

} // namespace watchtest
