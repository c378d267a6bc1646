#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading FFmpeg's merged output while it renders.
//
// FFmpeg writes its progress to standard error as one report per write, ended
// by a carriage return instead of a line feed, the last one by a line feed:
//   "frame=  250 fps= 50 q=28.0 size=    2048kB time=00:00:10.00 bitrate=1677.7kbits/s speed=2.01x    \r"
// A reader that is slow (a busy GUI thread) gets several reports in one chunk,
// or a report after other text ("Last message repeated 1 times\nframe=..."),
// and a chunk may end anywhere, inside a UTF-8 character too. So the output is
// read as lines, never as chunks.

// Splits a byte stream into lines at "\r" and "\n", keeping what follows the
// last line end for the next chunk. Lines are decoded as UTF-8 only once they
// are complete, so a character split across chunks arrives whole.
class OutputLineReader
{
public:
    // A line longer than this without an end is handed on in pieces, each cut
    // between two UTF-8 characters, so that no output can grow the tail for good.
    static constexpr int maxLineBytes = 64 * 1024;

    // Appends `chunk` and gives the lines it completed, in order, without their
    // ends. Empty lines (as between "\r" and "\n") are dropped.
    QStringList feed(const QByteArray &chunk);

    // The unfinished last line, when the stream has ended without a line end
    // (empty when there is none); the reader is empty afterwards.
    QString finish();

    // Bytes kept back for the next chunk.
    int pendingBytes() const { return static_cast<int>(m_tail.size()); }

private:
    QByteArray m_tail;
};

// The status-line text for a line of FFmpeg's output: "Working on " and
// `basename`, then every blank-separated word of the line containing "time" or
// "speed", each after one blank. Nothing when the line's first 8 characters
// don't contain "frame=" (the banner, the stream listing, warnings).
//   "frame=  250 fps= 50 … time=00:00:10.00 bitrate=1677.7kbits/s speed=2.01x"
//   gives "Working on Clip0042 time=00:00:10.00 speed=2.01x".
std::optional<QString> progressText(const QString &line, const QString &basename);

// The output time a progress line has reached, in seconds, from its
// "time=HH:MM:SS.ss" word; nothing when the line has none or reads "time=N/A".
std::optional<double> progressTime(const QString &line);
