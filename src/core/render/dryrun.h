#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "processrun.h"
#include "render/deliverables.h"
#include "render/rendercommand.h"

class QTemporaryDir;

// The dry run of a deliverable set: when watching starts with a set chosen,
// one frame of a still picture (and a moment of silence) goes through each
// deliverable's encoder, with its preset's arguments, into a file of its
// preset's format. FFmpeg checks then what a real render would find only at
// the first clip: an encoder option it doesn't know, a value out of range, an
// audio codec the container can't hold. A preset it rejects refuses the start
// with FFmpeg's own words, before a clip is rendered.
//
// What it can't see: what depends on the clips themselves (an encoder made
// for one picture size or rate, as DNxHD is, tried at another). The picture
// it tries is the deliverable's scale, or an HD one (1920 x 1080 at 25 fps),
// the size of most camera clips.

// One deliverable's encoder as the dry run tries it.
struct DryRunEncoder
{
    QString id{}; // the deliverable's
    QString presetName{};
    RenderPreset preset{};
    // The picture the encoder gets.
    int width = 1920;
    int height = 1080;
    // Whether the output carries audio (with the preset's AudioCodec): a
    // patched deliverable whose patch omits both channels renders with "-an".
    bool audio = true;
    // The audio it gets: two channels (the patch's most) or a mono stream,
    // the form of a camera's source tracks.
    bool stereo = true;

    bool operator==(const DryRunEncoder &other) const
    {
        return id == other.id && presetName == other.presetName
            && preset.videoCodec == other.preset.videoCodec && preset.audioCodec == other.preset.audioCodec
            && preset.extension == other.preset.extension && width == other.width && height == other.height
            && audio == other.audio && stereo == other.stereo;
    }
};

// The encoders of `set` to try, in the set's order, or why there are none:
// a deliverable whose preset `presetOf` can't give (its reason, naming the
// deliverable). `patchCarriesAudio` is false when the window's patch omits
// both channels (then patched deliverables render without audio).
struct DryRunPlan
{
    std::vector<DryRunEncoder> encoders{};
    QString refusal{};
};
DryRunPlan dryRunPlan(const DeliverableSet &set,
    const std::function<PresetReading(const QString &presetName)> &presetOf, bool patchCarriesAudio);

// The presets as `presetCatalog()` reads them, by name: what dryRunPlan()
// takes its presets from ("no preset named ..." for a name it lacks).
PresetReading presetOfCatalog(const PresetCatalog &catalog, const QString &name);

// The dry run of the set the settings in `prefs` choose (`deliverableSet`: a
// set of the data folder's "deliverables" folder by name, or a set file;
// loadDeliverableSet()), with the presets of presetCatalog() and the window's
// patch: the plan, or why the set can't be used (the set named). Reads the
// set's file and the preset files, small files of the data folder, as the
// window's preset box does. No set chosen: no encoders and no refusal.
DryRunPlan dryRunPlanOf(const Prefs &prefs);

// FFmpeg's arguments that encode one frame for `encoder` into `outputPath`
// (whose extension is the preset's): a lavfi colour source of the encoder's
// picture size at 25 fps, and silence at 48 kHz, mapped as a render maps its
// streams, with a start timecode and a reel name, the preset's AudioCodec
// and VideoCodec, "-y"; both sources last one frame. Quiet but for errors ("-v" "error"), so
// that what FFmpeg writes is its reason.
QStringList dryRunArguments(const DryRunEncoder &encoder, const QString &outputPath);

// What FFmpeg's run for `encoder` came to: empty when it exited 0, else the
// reason, naming the deliverable and its preset, with FFmpeg's error lines
// (the first two and the last two of a longer answer, joined by "; ") or
// why it couldn't run. One line.
QString dryRunRefusal(const DryRunEncoder &encoder, const ProcessOutcome &outcome);

// The dry run as a job: runs FFmpeg (`ffmpegProgram`) for every encoder at
// once through the process runner, into a temporary folder that goes with
// the job, and says once how it ended. Never blocks its thread.
class DeliverablesDryRun : public QObject
{
    Q_OBJECT

public:
    // How long one encoder's frame may take; FFmpeg starts in a fraction of a
    // second, but a machine busy rendering may be slow.
    static constexpr int encoderTimeoutMs = 60 * 1000;

    DeliverablesDryRun(
        const QString &ffmpegProgram, std::vector<DryRunEncoder> encoders, QObject *parent = nullptr);
    ~DeliverablesDryRun() override;

    // Starts every run; finished() comes from the event loop, never from
    // inside start(). Later calls do nothing.
    void start();
    // Stops the runs; finished() follows with the reason "stopped".
    void kill();
    bool isFinished() const { return m_finished; }

signals:
    // Empty `refusal`: every encoder took its frame. Else one line per
    // encoder refused, in the set's order.
    void finished(const QString &refusal);

private:
    void runFinished(std::size_t index, const ProcessOutcome &outcome);
    void report();

    QString m_ffmpeg;
    std::vector<DryRunEncoder> m_encoders;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::vector<QPointer<ProcessRun>> m_runs;
    std::vector<QString> m_refusals;
    std::size_t m_ended = 0;
    bool m_started = false;
    bool m_killed = false;
    bool m_finished = false;
};
