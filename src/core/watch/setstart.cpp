// Starting a deliverable set's render: the set read, the clip's outputs
// planned and claimed off the event loop's thread, then one job for them all.
#include "watch/watchengine.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "clips/proberun.h"
#include "farm/farmsettings.h"
#include "render/audiopatch.h"
#include "render/lutbake.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/clipsets.h"
#include "watch/farmrender.h"
#include "watch/localrender.h"

namespace {

// What a deliverable set's render start looks at before FFmpeg may write: the
// set and its presets read, the clip's outputs planned, the output folder
// (still the one watching started with), the clip itself, each output's
// clashes with other clips' outputs and the files already there, the
// outputs' folders made and the claims on them. Off the event loop's thread:
// all of it touches the shares.
struct SetStartLook
{
    Prefs prefs;
    ClipInfo clip{};
    RenderSettings settings{};
    QString outputFolder{}; // of the settings now
    std::optional<Platform::FileIdentity> noted{};
    // Other clips' outputs (named here, or being rendered), which keep their names.
    std::vector<PlannedOutput> others{};
    // What this clip's own earlier renders wrote, which its render may replace.
    QStringList ownWritten{};
    bool outputStale = false;
    int number = 0;
    TemporaryOwner us{};
    qint64 foreignQuietMs = 0;
    QStringList audioPaths{};
};

} // namespace

// What lookBeforeSetRender() found (declared in watchengine.h).
struct SetStartFiles
{
    std::optional<Platform::FileIdentity> outputIdentity{};
    QString replaced{}; // the output folder is no longer the noted one
    QString refusal{}; // the clip fails with it
    QString failedFolder{}; // an output's folder that couldn't be made
    DeliverablePlan plan{}; // each temporary set once claimed
    QStringList claimedTemporaries{};
    OutputClaim claim = OutputClaim::Claimed; // the first claim that wasn't made
    QString claimPath{};
    QString elsewhere{};
    std::vector<FileLook> audioLooks{};
};

namespace {

SetStartFiles lookBeforeSetRender(const SetStartLook &look)
{
    SetStartFiles files;
    files.outputIdentity = Platform::fileIdentity(look.outputFolder);
    for (const QString &path : look.audioPaths)
        files.audioLooks.push_back(lookAtFile(path));
    files.replaced = WatchEngine::outputFolderReplaced(look.outputFolder, look.noted);
    if (!files.replaced.isEmpty())
        return files;

    const PresetCatalog presets = presetCatalog(look.prefs);
    const ChosenSet chosen = chosenDeliverableSet(look.prefs, presets);
    if (!chosen.set) {
        files.refusal = chosen.refusal;
        return files;
    }
    NamingSettings naming = namingSettings(look.prefs);
    naming.clipDate = clipDateOf(look.clip.fullpath);
    files.plan = planDeliverables(look.clip, look.settings, *chosen.set, presets, naming);
    if (!files.plan.ok()) {
        files.refusal = files.plan.refusal;
        return files;
    }
    std::vector<PlannedOutput> planned = look.others;
    const int own = int(planned.size());
    QStringList existing;
    QSet<QString> listed;
    for (const DeliverableTarget &target : files.plan.targets) {
        if (isOwnSource(look.clip.fullpath, target.finalPath)) {
            files.refusal
                = QStringLiteral("the output would replace the clip itself (%1); pick another output folder")
                      .arg(target.finalPath);
            return files;
        }
        planned.push_back({look.clip.fullpath, target.output.id, target.finalPath});
        const QDir folder = QFileInfo(target.finalPath).dir();
        if (listed.contains(folder.path()) || !folder.exists())
            continue;
        listed.insert(folder.path());
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            existing.append(QDir::toNativeSeparators(folder.filePath(name)));
    }
    // A name that would replace another output or a file already there
    // (compared as exFAT and SMB shares compare names) fails the clip; a file
    // under the very name is this output written before.
    for (const OutputClash &clash : findOutputClashes(planned, existing)) {
        if (clash.index >= own) {
            files.refusal = clash.reason;
            return files;
        }
    }
    // Only folders below an output folder that exists are made: a share no
    // longer mounted must not get its folders made anew on the local disk.
    if (isFolder(look.outputFolder)) {
        for (const DeliverableTarget &target : files.plan.targets) {
            const QString folder = QFileInfo(target.finalPath).path();
            if (!QDir().mkpath(folder)) {
                files.failedFolder = folder;
                return files;
            }
        }
    }
    // Every look baked before FFmpeg may start, into the output folder's work
    // folder (on the share a farm's nodes read it from too). A deliverable
    // whose look can't be baked fails alone with the reason, never rendered
    // without its look; the clip fails when none is left to render.
    const bool grades = std::any_of(files.plan.targets.begin(), files.plan.targets.end(),
        [](const DeliverableTarget &target) { return target.output.look.grades(); });
    if (grades && isFolder(look.outputFolder)) {
        std::vector<DeliverableOutput> outputs;
        for (const DeliverableTarget &target : files.plan.targets)
            outputs.push_back(target.output);
        const std::vector<QString> refusals = bakeEachOutputLook(outputs,
            QDir(look.outputFolder).absoluteFilePath(QStringLiteral(".reelwright")),
            deliverableSetFolder(
                look.prefs.text("deliverableSet"), deliverablesFolder(look.prefs.dataFolder())));
        QStringList failures;
        for (size_t k = 0; k < outputs.size(); ++k) {
            DeliverableTarget &target = files.plan.targets[k];
            target.output = outputs[k];
            target.failure = refusals[k];
            if (!target.failure.isEmpty()) {
                failures.append(target.output.id + QStringLiteral(": ") + target.failure);
                for (std::vector<int> &run : files.plan.runs)
                    run.erase(std::remove(run.begin(), run.end(), int(k)), run.end());
            }
        }
        files.plan.runs.erase(std::remove_if(files.plan.runs.begin(), files.plan.runs.end(),
                                  [](const std::vector<int> &run) { return run.empty(); }),
            files.plan.runs.end());
        if (files.plan.runs.empty()) {
            files.refusal = failures.join(QStringLiteral("; "));
            return files;
        }
    }
    // Each output claimed as a single one is; one that can't be gives back
    // the claims made before it.
    for (DeliverableTarget &target : files.plan.targets) {
        target.output.outputPath = temporaryOutputPath(target.finalPath, look.us, look.number);
        const bool replacing = look.outputStale || look.ownWritten.contains(target.finalPath);
        const OutputClaim claim = claimOutput(look.outputFolder, target.finalPath, target.output.outputPath,
            replacing, look.us, look.foreignQuietMs, &files.elsewhere);
        if (claim == OutputClaim::Claimed) {
            files.claimedTemporaries.append(target.output.outputPath);
            continue;
        }
        for (const QString &temporary : qAsConst(files.claimedTemporaries))
            QFile::remove(temporary);
        files.claimedTemporaries.clear();
        files.claim = claim;
        files.claimPath = target.finalPath;
        return files;
    }
    return files;
}

} // namespace

void WatchEngine::startSetRender(const std::shared_ptr<ClipInfo> &clip)
{
    SetStartLook look;
    look.prefs = m_prefs;
    look.clip = *clip;
    look.settings = renderSettings(m_prefs);
    look.outputFolder = m_prefs.text("lastoutputloc");
    if (look.outputFolder == m_watchedOutput)
        look.noted = m_watchedOutputIdentity;
    for (const auto &[path, writer] : m_written) {
        if (writer == clip)
            look.ownWritten.append(path);
        else
            look.others.push_back({writer->fullpath, QString(), path});
    }
    for (const std::unique_ptr<RenderJob> &job : m_renders)
        if (!job->ended() && job->clip() != clip)
            for (const QString &path : job->finalPaths())
                look.others.push_back({job->clip()->fullpath, QString(), path});
    look.outputStale = m_states[clip].outputStale;
    look.number = m_rendersStarted + 1;
    look.us = thisProgram();
    look.foreignQuietMs = m_limits.noProgressMs;
    m_recordWritesEndedAtStart = m_recordWritesEnded;
    for (const SetAudioFile &audio : clip->setAudio)
        if (!m_copies.contains(audio.path))
            look.audioPaths.append(audio.path);

    auto *looking = new QFutureWatcher<SetStartFiles>(this);
    connect(looking, &QFutureWatcher<SetStartFiles>::finished, this, [this, looking, clip, look] {
        looking->deleteLater();
        continueSetRender(clip, look.outputFolder, look.audioPaths, looking->result());
        renderStartEnded();
    });
    looking->setFuture(runFileErrand([look] { return lookBeforeSetRender(look); }));
}

void WatchEngine::continueSetRender(const std::shared_ptr<ClipInfo> &clip, const QString &outputFolder,
    const QStringList &audioPaths, const SetStartFiles &files)
{
    if (m_startCalledOff) {
        for (const QString &temporary : files.claimedTemporaries)
            removeFileLater(temporary);
        return;
    }
    const auto refuse = [this, &clip](const QString &reason, bool halt = false) {
        RenderOutcome refused;
        refused.reason = reason;
        refused.watchOn = !halt;
        refused.halt = halt;
        concludeRender(clip, {}, RenderFacts{}, refused);
    };
    if (outputFolder != m_watchedOutput || m_outputIdentityUnnoted) {
        m_watchedOutput = outputFolder;
        m_outputIdentityUnnoted = false;
        m_watchedOutputIdentity = files.outputIdentity;
        m_notedOutputIdentities[m_watchedOutput] = m_watchedOutputIdentity;
    } else if (!files.replaced.isEmpty()) {
        refuse(files.replaced, true);
        return;
    }
    if (!files.refusal.isEmpty()) {
        refuse(files.refusal);
        return;
    }
    if (!files.failedFolder.isEmpty()) {
        refuse(QStringLiteral("Creating output folder failed: ") + files.failedFolder);
        emit warning(QStringLiteral("Creating output folder failed!"));
        return;
    }
    if (files.claim == OutputClaim::NameTaken) {
        refuse(nameTakenReason(*clip, files.claimPath, files.elsewhere));
        return;
    }
    if (size_t(files.claimedTemporaries.size()) != files.plan.targets.size()) {
        claimRefused(*clip, files.claim, files.elsewhere, files.claimPath);
        return;
    }

    const DeliverablePlan &plan = files.plan;
    const RenderSettings settings = renderSettings(m_prefs);
    ClipWatchState &state = m_states[clip];
    RenderJobSetup setup;
    setup.clip = clip;
    setup.outputFolder = m_watchedOutput;
    setup.outputFolderIdentity = m_watchedOutputIdentity;
    setup.watchFolder = m_prefs.text("watchfolder");
    setup.finalPath = plan.targets.front().finalPath;
    setup.extension = plan.targets.front().extension;
    setup.number = ++m_rendersStarted;
    setup.channels = plan.targets.front().channels;
    setup.rerenders = state.rerenders;
    setup.probedBytes = state.probedBytes;
    setup.deliverableSet = plan.setName;
    setup.deliverables = plan.targets;
    setup.runs = plan.runs;
    const int sourceChannels = sourceAudioChannels(*clip);
    clip->audioPatch = appliedPatchText(settings.patchlist, sourceChannels);
    clip->silenceNote = silentChannelsNote(settings.patchlist, sourceChannels);
    clip->deliverableNote.clear();

    // On the farm as a single output goes there: one job for each run.
    const bool onFarm = takeCopyState(setup, audioPaths, files.audioLooks);
    if (onFarm) {
        auto farmJob = std::make_unique<FarmRenderJob>(
            setup, m_limits, m_prefs, m_fontPath, slurm(), checks(), m_hashing, this);
        connect(farmJob.get(), &FarmRenderJob::submitted, this, &WatchEngine::farmJobSubmitted);
        watchJob(std::move(farmJob), true);
        return;
    }
    watchJob(
        std::make_unique<LocalRenderJob>(setup, m_limits, m_prefs, m_fontPath, checks(), m_hashing, this),
        false);
}
