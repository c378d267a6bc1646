#pragma once

// The watch engine on Qt Core alone, without a window: an engine over
// preferences in the test's data folder (isolateDataFolder() first), watch and
// output folders of its own, the real FFmpeg and FFprobe; copies coming in from
// a helper process (slow_copy) that the test can hold and let go; and what the
// engine does, seen through its signals.

#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "clips/clipinfo.h"
#include "clips/clipstatus.h"
#include "engineclips.h"
#include "settings/prefs.h"
#include "watch/renderjob.h"
#include "watch/watchengine.h"

namespace enginetest {

// A copy into the watch folder by the slow_copy helper, `bytesPerTick` every
// `tickMs` (see tests/helpers/slow_copy.cpp). With pauseAt set it pauses
// there: for pauseMs, or without pauseMs until resume(). With stopAt set it
// stops there for good, its file still open. The helper ends with the object.
class CopyProcess : public QObject
{
public:
    CopyProcess(const QString &source, const QString &target, qint64 bytesPerTick, int tickMs = 100)
        : m_source(source)
        , m_target(target)
        , m_bytesPerTick(bytesPerTick)
        , m_tickMs(tickMs)
    {
        connect(&m_process, &QProcess::readyReadStandardOutput, this, &CopyProcess::read);
    }
    ~CopyProcess() override
    {
        disconnect(&m_process, nullptr, this, nullptr);
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    qint64 pauseAt = -1;
    int pauseMs = 0;
    qint64 stopAt = -1;
    bool preallocate = false;

    bool start()
    {
        QFile in(m_source);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        m_data = in.readAll();
        QStringList arguments{m_source, m_target, QString::number(m_bytesPerTick), QString::number(m_tickMs)};
        if (pauseAt >= 0)
            arguments << QStringLiteral("--pause-at") << QString::number(pauseAt);
        if (pauseMs > 0)
            arguments << QStringLiteral("--pause-ms") << QString::number(pauseMs);
        if (stopAt >= 0)
            arguments << QStringLiteral("--stop-at") << QString::number(stopAt);
        if (preallocate)
            arguments << QStringLiteral("--preallocate");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(SLOW_COPY_HELPER), arguments);
        return !m_data.isEmpty() && m_process.waitForStarted();
    }
    // Whether the target holds the whole source: what the disk shows, so it
    // never lags behind the helper's word.
    bool finished() const
    {
        QFile out(m_target);
        return out.open(QIODevice::ReadOnly) && out.size() == m_data.size() && out.readAll() == m_data;
    }
    // Whether the helper said it has paused (and hasn't gone on since), or
    // stopped for good.
    bool paused() const { return m_state == QLatin1String("paused"); }
    bool stopped() const { return m_state == QLatin1String("stopped"); }
    // Lets a copy paused without pauseMs go on.
    void resume() { m_process.write("go\n"); }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
            m_state = QString::fromLatin1(words.value(0));
        }
    }

    QString m_source;
    QString m_target;
    qint64 m_bytesPerTick;
    int m_tickMs;
    QByteArray m_data;
    QProcess m_process;
    QString m_state;
};

// An engine with its preferences and folders, as the window or the service
// sets one up: the preset `preset`, no logo, burn-in or subfolders, every clip
// loaded whatever its size (the threshold has tests of its own), a render
// started a moment after its clip is found ready.
struct EngineFixture
{
    QTemporaryDir root;
    QString watch;
    QString out;
    Prefs prefs;
    // What the engine said: its status lines, its warnings (before the engine,
    // which may still say something as it goes).
    QStringList said;
    QStringList warnings;
    std::unique_ptr<WatchEngine> engine;

    bool setUp(const QString &preset = QStringLiteral("H264 Mp4, Ultrafast"))
    {
        if (!root.isValid())
            return false;
        watch = root.path() + QStringLiteral("/watch");
        out = root.path() + QStringLiteral("/out");
        if (!QDir().mkpath(watch) || !QDir().mkpath(out))
            return false;
        prefs.loadprefs();
        prefs.setText("FFmpeg", QStringLiteral(FFMPEG_EXECUTABLE));
        prefs.setText("FFprobe", QStringLiteral(FFPROBE_EXECUTABLE));
        prefs.setText("watchfolder", watch);
        prefs.setText("lastoutputloc", out);
        prefs.set("addbug", false);
        prefs.set("burnin", false);
        prefs.set("retainSub", false);
        prefs.set("sourceSub", false);
        // One render at a time whatever the machine's cores (renders at once
        // have tests of their own).
        prefs.set("rendersAtOnce", 1);
        if (!prefs.choosePreset(preset).isEmpty())
            return false;
        engine = std::make_unique<WatchEngine>(
            prefs, QDir(QStringLiteral(REELWRIGHT_RESOURCE_DIR)).filePath(QStringLiteral("courbd.ttf")));
        QObject::connect(engine.get(), &WatchEngine::statusText, engine.get(),
            [this](const QString &text) { said.append(text); });
        QObject::connect(engine.get(), &WatchEngine::warning, engine.get(),
            [this](const QString &text) { warnings.append(text); });
        {
            WatchEngine::Limits limits = engine->limits();
            limits.loadThresholdBytes = 0;
            // A render starts a moment after the tick that found its clip ready
            // (the delay itself has tests of its own, through the window).
            limits.renderStartDelayMs = 100;
            engine->setLimits(limits);
        }
        return true;
    }

    // Watching starts, as the window's button or the service starts it.
    void start() { engine->start(); }

    std::shared_ptr<ClipInfo> clip(const QString &basename) const { return clipNamed(*engine, basename); }
    QString status(const QString &basename) const { return statusOfClip(*engine, basename); }
    // Whether the clip's render has ended, done or failed.
    bool ended(const QString &basename) const
    {
        const QString now = status(basename);
        return now == QLatin1String("done") || now == QLatin1String("failed");
    }
};

// Every status a clip goes through (a rendering percentage counts as
// "rendering") and every FFmpeg started for it, taken from the engine's
// signals: a second render shows as a second process, and as the clip going
// back to "todo" in between.
class EngineTrail : public QObject
{
public:
    EngineTrail(EngineFixture &fixture, const QString &basename)
        : m_fixture(fixture)
        , m_basename(basename)
    {
        WatchEngine *engine = fixture.engine.get();
        connect(engine, &WatchEngine::clipsChanged, this, &EngineTrail::look);
        connect(engine, &WatchEngine::renderProgressed, this, &EngineTrail::look);
        connect(engine, &WatchEngine::clipDone, this, &EngineTrail::look);
        connect(engine, &WatchEngine::clipFailed, this, &EngineTrail::look);
    }
    QStringList statuses;
    QList<qint64> pids;
    // How each render read its clip, in the order they started.
    QList<InputForm> inputs;

    int renders() const { return int(pids.size()); }
    // Whether every FFmpeg started has ended: gone, or a zombie nobody reaped.
    bool allEnded() const
    {
        for (const qint64 pid : pids) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            if (close < 0 || line.mid(close + 2, 1) != "Z")
                return false;
        }
        return true;
    }

private:
    void look()
    {
        QString status = m_fixture.status(m_basename);
        if (status.startsWith(QLatin1String("rendering")))
            status = QStringLiteral("rendering");
        if (!status.isEmpty() && (statuses.isEmpty() || statuses.back() != status))
            statuses.append(status);
        for (const auto &job : m_fixture.engine->renders()) {
            if (job->clip()->basename != m_basename || job->processId() <= 0)
                continue;
            const qint64 pid = job->processId();
            if (pid > 0 && !pids.contains(pid)) {
                pids.append(pid);
                inputs.append(job->input());
            }
        }
    }

    EngineFixture &m_fixture;
    QString m_basename;
};

} // namespace enginetest
