#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The lines reelwright-watch prints, one per event, as text or as JSON Lines.
//
// Events and their fields (JSON keys in quotes):
// - "found": a new clip was taken up ("clip", its base name; "path");
// - "probed": FFprobe has read it ("clip", "path", "tc" the start timecode,
//   "duration" in the clip's timecode, "rate" the frame-rate label);
// - "rendering": FFmpeg has reached "percent" of the clip ("clip", "path");
// - "deliverable-done": with a deliverable set, one of the clip's outputs is
//   checked and named ("clip", "path", "deliverable" its id, "output");
// - "done": its output is checked and named ("clip", "path", "output"); with
//   a deliverable set, every deliverable of the clip is done;
// - "failed": it won't be rendered as things stand ("clip", "path", "reason");
// - "idle": nothing is left to do until new clips arrive;
// - "record-failed": the ingest record (its CSV and ALE files, or the output
//   folder's hash list) couldn't be written ("reason");
// - "strays-cancelled": watching started and cancelled the farm jobs an
//   earlier run left for the output folder ("jobs", Slurm's job ids).
struct WatchEvent
{
    QString event{};
    QString clip{};
    QString path{};
    QString tc{};
    QString duration{};
    QString rate{};
    int percent = -1;
    QString output{};
    QString reason{};
    QStringList jobs{};
    // Last, so that the events made field by field before it stay as they
    // were; JSON has it after "path".
    QString deliverable{};

    bool operator==(const WatchEvent &other) const
    {
        return event == other.event && clip == other.clip && path == other.path
            && deliverable == other.deliverable && tc == other.tc && duration == other.duration
            && rate == other.rate && percent == other.percent && output == other.output
            && reason == other.reason && jobs == other.jobs;
    }
};

// One line for `event`, ending in a line feed. As JSON: one object with
// "event" first and only the fields the event has, in the order above. As
// text, for a person reading a terminal or a journal:
//   found /w/C0001.mxf
//   probed C0001: TC 10:00:00:00, duration 00:00:12:00, 25 fps
//   rendering C0001 42%
//   done C0001 (review): /out/REVIEW/C0001_10-00-00-00.mp4   (deliverable-done)
//   done C0001: /out/C0001.mov
//   failed C0001: the output didn't pass its check: ...
//   watching, idle
//   record failed: cannot write /out/reelwright-ingest.csv: No space left on device
//   cancelled farm jobs an earlier run left: 1234, 1235
// Control characters of names and reasons (a line feed in a reason, a name
// that carries one) are written as "\n" and the like, so that every event
// stays one line.
QByteArray watchEventLine(const WatchEvent &event, bool json);
