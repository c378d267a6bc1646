#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "render/rendercommand.h"

// Deliverable sets: several outputs of one clip, rendered from one read.
//
// Vocabulary:
// - deliverable: one output of a clip, in a preset, with its own folder and
//   name templates and its own picture and audio choices;
// - deliverable set: the deliverables every clip gets, a JSON file
//   "<name>.json" in the data folder's "deliverables" folder, chosen by the
//   setting `deliverableSet` (empty: the single output of the window's
//   settings, rendered as it always was);
// - kind: what a deliverable is for. An editorial output relinks to the
//   camera original (its name, every source audio stream as it is, the field
//   order, rate, start TC and reel name kept; scaled only by a whole factor);
//   a review output may do anything; a deliverable without a kind is the
//   output the window's settings describe.

enum class DeliverableKind {
    Plain, // no "kind": the output as the window's settings make it
    Editorial,
    Review,
};

// How a deliverable deinterlaces: the window's tick, never, always, or only
// a clip whose probe says it is interlaced ("auto").
enum class DeinterlaceChoice {
    Window,
    Off,
    On,
    Auto,
};

// Which audio a deliverable carries: the window's patch (at most two output
// channels), or every source audio stream as it is.
enum class AudioChoice {
    Patch,
    Source,
};

// One deliverable as its set's file gives it; what the file leaves out is
// filled in with the kind's defaults when the set is read.
struct Deliverable
{
    QString id{}; // unique within its set: "editorial"
    DeliverableKind kind = DeliverableKind::Plain;
    QString preset{}; // the name of a preset of the preset folder
    QString folder{}; // template; empty: "{out}", or "{out}/{subfolders}" with Retain subfolders
    QString name{}; // template; empty: "{clip}"
    // "source", or a picture size "1280x720"; 0 x 0 for the source's size.
    int scaleWidth = 0;
    int scaleHeight = 0;
    DeinterlaceChoice deinterlace = DeinterlaceChoice::Window;
    AudioChoice audio = AudioChoice::Patch;
    std::optional<bool> burnin{}; // nothing: the window's tick
    std::optional<bool> bug{}; // nothing: the window's tick
    bool isolate = false; // rendered by an FFmpeg of its own
};

struct DeliverableSet
{
    QString name{};
    std::vector<Deliverable> deliverables{};
};

// One output of one render: a deliverable resolved for a clip and for the
// settings as they are when its render is built. What the argument vector of
// a render of several outputs is made from.
struct DeliverableOutput
{
    QString id{};
    DeliverableKind kind = DeliverableKind::Plain;
    QString presetName{};
    RenderPreset preset{};
    QString outputPath{}; // the file FFmpeg writes (the render's hidden temporary)
    int scaleWidth = 0; // 0 x 0: the source's size
    int scaleHeight = 0;
    bool deinterlace = false;
    bool burnin = false;
    bool bug = false;
    AudioChoice audio = AudioChoice::Patch;
    bool isolate = false; // rendered by an FFmpeg of its own
};
