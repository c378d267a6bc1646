#include "watch/clipsets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "paths.h"
#include "timecode.h"

namespace {

// A partition pack's fixed fields before its operational pattern: major and
// minor version, KAG size, this, previous and footer partition, header and
// index byte counts, index SID, body offset, body SID.
constexpr int fieldsBeforePattern = 2 + 2 + 4 + 8 + 8 + 8 + 8 + 8 + 4 + 8 + 4;

// The folders of `path`, cleaned, "/" between them.
QStringList foldersOf(const QString &path)
{
    QStringList parts = QDir::cleanPath(QDir::fromNativeSeparators(path)).split(QLatin1Char('/'));
    parts.removeLast();
    return parts;
}

int sharedLeadingFolders(const QStringList &a, const QStringList &b)
{
    int shared = 0;
    while (shared < a.size() && shared < b.size() && a.at(shared) == b.at(shared))
        ++shared;
    return shared;
}

bool isAudioFile(const PackageLinks &links)
{
    return links.waitsForPicture();
}

std::optional<QString> timecodeText(const QString &fps, double seconds)
{
    const std::optional<Timecode> value = Timecode::fromSeconds(fps, seconds);
    return value ? value->toString() : std::nullopt;
}

} // namespace

bool headerNamesOpAtom(QIODevice &file)
{
    if (!file.seek(0))
        return false;
    // The key, a length of at most 9 bytes, the fields and the pattern.
    const QByteArray head = file.read(16 + 9 + fieldsBeforePattern + 16);
    const int key = 0;
    if (!head.startsWith(headerPartitionKeyPrefix) || head.size() < key + 17)
        return false;
    // The length after the 16-byte key, in BER: one byte below 0x80, else
    // 0x80 + the count of bytes that follow.
    int value = key + 16;
    const auto first = static_cast<unsigned char>(head.at(value));
    value += first < 0x80 ? 1 : 1 + (first & 0x7f);
    const int pattern = value + fieldsBeforePattern;
    if ((first >= 0x80 && (first & 0x7f) > 8) || head.size() < pattern + 16)
        return false;
    return isOpAtomPattern(QString::fromLatin1(head.mid(pattern, 16).toHex()));
}

bool headerNamesOpAtom(const QString &path)
{
    // A FIFO would hold the read until a writer comes.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && headerNamesOpAtom(file);
}

bool isSetPicture(const PackageLinks &links)
{
    return !links.audioOnly && !links.materialPackageUmid.isEmpty() && !links.audioTrackUmids.isEmpty();
}

bool ClipSet::complete() const
{
    for (const int file : audio)
        if (file < 0)
            return false;
    return true;
}

SetGrouping groupClipSets(const std::vector<SetCandidate> &candidates)
{
    SetGrouping grouping;
    std::vector<bool> claimed(candidates.size(), false);
    for (size_t p = 0; p < candidates.size(); ++p) {
        const PackageLinks &picture = candidates[p].links;
        if (!isSetPicture(picture))
            continue;
        const QStringList pictureFolders = foldersOf(candidates[p].path);
        ClipSet set;
        set.picture = int(p);
        for (const QString &track : picture.audioTrackUmids) {
            int best = -1;
            int bestShared = -1;
            for (size_t a = 0; a < candidates.size(); ++a) {
                const PackageLinks &audio = candidates[a].links;
                if (claimed[a] || !isAudioFile(audio)
                    || audio.materialPackageUmid != picture.materialPackageUmid
                    || audio.filePackageUmid != track)
                    continue;
                const int shared = sharedLeadingFolders(pictureFolders, foldersOf(candidates[a].path));
                if (shared > bestShared) {
                    best = int(a);
                    bestShared = shared;
                }
            }
            if (best >= 0)
                claimed[size_t(best)] = true;
            set.audio.push_back(best);
        }
        grouping.sets.push_back(set);
    }
    for (size_t a = 0; a < candidates.size(); ++a)
        if (isAudioFile(candidates[a].links) && !claimed[a])
            grouping.unclaimed.push_back(int(a));
    return grouping;
}

bool setWaitOver(qint64 lastChangeMs, qint64 nowMs, const CopyLimits &limits)
{
    // Compared on the side that can't overflow: with no file still coming in
    // the caller passes the lowest time there is.
    return lastChangeMs <= nowMs - limits.stalledQuietMs;
}

QString missingAudioReason(const PackageLinks &picture, const std::vector<int> &missing)
{
    QStringList parts;
    for (const int track : missing) {
        if (track < 0 || track >= picture.audioTrackUmids.size())
            continue;
        const QString name = picture.audioTrackNames.value(track);
        parts.append(
            QStringLiteral("the audio file of track %1 is missing (no file in the watch folder holds "
                           "its file package %2)")
                .arg(name.isEmpty() ? QString::number(track + 1) : name, picture.audioTrackUmids.at(track)));
    }
    return parts.join(QStringLiteral("; "));
}

std::optional<QString> shortAudioReason(
    const QString &audioPath, double audioSeconds, double pictureSeconds, const QString &fps)
{
    const std::optional<Timecode> audio = Timecode::fromSeconds(fps, audioSeconds);
    const std::optional<Timecode> picture = Timecode::fromSeconds(fps, pictureSeconds);
    if (!audio || !picture || audio->frame_number() >= picture->frame_number())
        return std::nullopt;
    const std::optional<QString> audioText = timecodeText(fps, audioSeconds);
    const std::optional<QString> pictureText = timecodeText(fps, pictureSeconds);
    if (!audioText || !pictureText)
        return std::nullopt;
    return QStringLiteral("the audio file %1 ends at %2, the picture at %3")
        .arg(fileNameOf(audioPath), *audioText, *pictureText);
}
