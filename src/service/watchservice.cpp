#include "watchservice.h"

#include <algorithm>

#include <QCoreApplication>

#include "clips/cliprows.h"
#include "settings/prefs.h"

namespace {

// A "rendering" line at most this often per clip.
constexpr qint64 progressLineMs = 1000;

} // namespace

WatchService::WatchService(
    Prefs &prefs, const QString &fontPath, bool json, bool once, std::FILE *out, QObject *parent)
    : QObject(parent)
    , m_engine(new WatchEngine(prefs, fontPath, this))
    , m_json(json)
    , m_once(once)
    , m_out(out)
{
    connect(m_engine, &WatchEngine::clipAdded, this,
        [this](const std::shared_ptr<ClipInfo> &clip) { print(eventFor(QStringLiteral("found"), clip)); });
    connect(m_engine, &WatchEngine::clipProbed, this, &WatchService::probed);
    connect(m_engine, &WatchEngine::renderProgressed, this, &WatchService::progressed);
    connect(m_engine, &WatchEngine::clipDone, this,
        [this](const std::shared_ptr<ClipInfo> &clip, const QString &output) {
            WatchEvent event = eventFor(QStringLiteral("done"), clip);
            event.output = output;
            m_lastProgress.remove(clip.get());
            print(event);
        });
    // With a deliverable set: a line per output as it gets its name; "done"
    // follows once every deliverable of the clip is.
    connect(m_engine, &WatchEngine::deliverableDone, this,
        [this](const std::shared_ptr<ClipInfo> &clip, const QString &id, const QString &output) {
            WatchEvent event = eventFor(QStringLiteral("deliverable-done"), clip);
            event.deliverable = id;
            event.output = output;
            print(event);
        });
    connect(m_engine, &WatchEngine::clipFailed, this,
        [this](const std::shared_ptr<ClipInfo> &clip, const QString &reason) {
            WatchEvent event = eventFor(QStringLiteral("failed"), clip);
            event.reason = reason;
            m_lastProgress.remove(clip.get());
            print(event);
        });
    connect(m_engine, &WatchEngine::idle, this, &WatchService::idle);
    connect(m_engine, &WatchEngine::recordFailed, this, [this](const QString &reason) {
        m_recordFailed = true;
        WatchEvent event{QStringLiteral("record-failed")};
        event.reason = reason;
        print(event);
    });
    connect(m_engine, &WatchEngine::recordWritesEnded, this, [this] {
        if (m_onceExitCode)
            exitOnce(*m_onceExitCode);
    });
    connect(m_engine, &WatchEngine::strayFarmJobsCancelled, this, [this](const QStringList &jobIds) {
        WatchEvent event{QStringLiteral("strays-cancelled")};
        event.jobs = jobIds;
        print(event);
    });
    // Watching goes on after a warning here: the halt that warns has stopped
    // it, and a failed clip says why by itself.
    connect(m_engine, &WatchEngine::warning, this, [this](const QString &text) {
        std::fprintf(stderr, "reelwright-watch: %s\n", text.toLocal8Bit().constData());
        if (m_once && !m_engine->watching())
            exitOnce(1);
    });
}

void WatchService::start()
{
    // A run that ends once all is done takes what the card holds now, as a
    // pick does: short takes and copies still coming in too.
    if (m_once)
        m_engine->loadWatchFolder();
    m_engine->start();
}

void WatchService::end()
{
    if (m_ending)
        return;
    m_ending = true;
    m_engine->stop();
    m_engine->abandon();
    std::fflush(m_out);
    // A script waiting on --once must not read an interrupted run as "every clip done".
    QCoreApplication::exit(m_once ? cutShortExitCode : 0);
}

void WatchService::print(const WatchEvent &event)
{
    if (event.event != QLatin1String("idle"))
        m_idleSaid = false;
    const QByteArray line = watchEventLine(event, m_json);
    std::fwrite(line.constData(), 1, size_t(line.size()), m_out);
    // A pipe or the journal reads each event as it comes.
    std::fflush(m_out);
}

WatchEvent WatchService::eventFor(const QString &name, const std::shared_ptr<ClipInfo> &clip) const
{
    WatchEvent event;
    event.event = name;
    event.clip = clip->basename;
    event.path = clip->fullpath;
    return event;
}

void WatchService::probed(const std::shared_ptr<ClipInfo> &clip)
{
    if (clip->status == ClipStatus::Failed) {
        WatchEvent event = eventFor(QStringLiteral("failed"), clip);
        event.reason = clip->failure;
        print(event);
        return;
    }
    if (!clip->processed)
        return;
    // The table's texts: the same timecode, duration and rate as the window shows.
    const ClipRow row = clipRow(*clip);
    WatchEvent event = eventFor(QStringLiteral("probed"), clip);
    event.tc = row.tc;
    event.duration = row.dur;
    event.rate = row.fps;
    print(event);
}

void WatchService::progressed(const std::shared_ptr<ClipInfo> &clip)
{
    const std::optional<int> percent = renderedPercent(clip->renderReached, clip->length);
    if (!percent)
        return;
    QElapsedTimer &last = m_lastProgress[clip.get()];
    if (last.isValid() && last.elapsed() < progressLineMs)
        return;
    last.start();
    WatchEvent event = eventFor(QStringLiteral("rendering"), clip);
    event.percent = *percent;
    print(event);
}

void WatchService::idle()
{
    if (!m_idleSaid) {
        print(WatchEvent{QStringLiteral("idle")});
        m_idleSaid = true;
    }
    if (!m_once)
        return;
    const auto &clips = m_engine->clips();
    const bool anyFailed = std::any_of(clips.begin(), clips.end(),
        [](const std::shared_ptr<ClipInfo> &clip) { return clip->status == ClipStatus::Failed; });
    exitOnce(anyFailed ? 1 : 0);
}

void WatchService::exitOnce(int code)
{
    // The last clip's record is still being written: its failure would go
    // unreported, and the exit code would not tell it.
    m_onceExitCode = code;
    if (m_engine->recordBeingWritten())
        return;
    QCoreApplication::exit(m_recordFailed ? recordFailedExitCode : code);
}
