/*
 * Reads patch entries as source channel numbers and derives from them the selectors' items and
 * looks, the count of patched outputs and the wording shown to the user. patchChannel() is the one
 * reading behind all of these, so an entry it rejects is treated as omitted in each of them alike.
 * updatePatch() edits its own copy of the list and then works out the items and looks from the
 * finished result. Nothing is kept from one call to the next.
 */
#include "render/audiopatch.h"

#include <QRegularExpression>

namespace {

const QString omitEntry = QStringLiteral("Omit");

} // namespace

QStringList patchItems()
{
    QStringList items;
    for (int channel = 1; channel <= patchChannelCount; ++channel)
        items.append(QStringLiteral("video ") + QString::number(channel));
    items.append(omitEntry);
    return items;
}

std::optional<int> patchChannel(const QString &entry)
{
    // Leading, trailing and repeated white space yields no extra words, so " video  3 " still has
    // two. The first word isn't compared with anything.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList words = entry.split(whiteSpace, Qt::SkipEmptyParts);
    if (words.size() != 2)
        return std::nullopt;
    // Plain digits only: toInt would take "+3" and " 3" too, which no item holds.
    const QString &number = words.at(1);
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    // Digits alone can still overflow an int, which only `ok` tells. Leading zeros pass: "video
    // 03" names channel 3.
    bool ok = false;
    const int channel = number.toInt(&ok);
    if (!ok || channel < 1 || channel > patchChannelCount)
        return std::nullopt;
    return channel;
}

int patchItemIndex(const QString &entry)
{
    if (const std::optional<int> channel = patchChannel(entry))
        return *channel - 1;
    return omitItemIndex;
}

int patchedCount(const QStringList &patchlist)
{
    // Both bounds are tested before at(), which needs a valid index. An entry behind an unreadable
    // one isn't reached: "Omit", "video 2" counts 0.
    int count = 0;
    while (count < patchListSize && count < patchlist.size() && patchChannel(patchlist.at(count)))
        ++count;
    return count;
}

PatchState updatePatch(QStringList patchlist, const std::vector<PatchSelection> &selections)
{
    // Exactly two entries from here on: the writes and reads by index below rely on it.
    while (patchlist.size() > patchListSize)
        patchlist.removeLast();
    while (patchlist.size() < patchListSize)
        patchlist.append(omitEntry);

    for (const PatchSelection &selection : selections) {
        if (selection.index < 0 || selection.index >= patchListSize)
            continue;
        if (patchChannel(selection.text)) {
            patchlist[selection.index] = selection.text;
            continue;
        }
        // "Omit" here silences every later output channel too: Right can't
        // carry sound while Left has none.
        for (int later = selection.index; later < patchListSize; ++later)
            patchlist[later] = omitEntry;
        // Without stopping, Right's own "video 2", read next, would overwrite the "Omit" just put
        // there.
        break;
    }

    PatchState state;
    state.patchlist = patchlist;
    for (int i = 0; i < patchListSize; ++i) {
        const std::optional<int> channel = patchChannel(patchlist.at(i));
        state.itemIndex[i] = patchItemIndex(patchlist.at(i));
        state.look[i] = channel ? PatchLook::Normal : PatchLook::Omitted;
        // The test of `channel` keeps two omitted entries from matching, as two empty optionals
        // compare equal. Channels are compared, not texts, so different spacing still counts as a
        // duplicate.
        for (int j = 0; channel && j < patchListSize; ++j) {
            if (j != i && patchChannel(patchlist.at(j)) == channel)
                state.look[i] = PatchLook::Duplicate;
        }
    }
    return state;
}

std::optional<int> patchSelectorIndex(const QString &objectName)
{
    if (!objectName.contains(QLatin1String("_patch_")))
        return std::nullopt;
    // Parts count from the front, so "my_box_patch_1" gives nothing: its third part is "patch".
    // The number's range isn't checked here; updatePatch() passes over those outside the list.
    const QStringList parts = objectName.split(QLatin1Char('_'));
    if (parts.size() < 3)
        return std::nullopt;
    bool ok = false;
    const int index = parts.at(2).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return index;
}

namespace {

// The output channels' short names, by patch list index.
const std::array<QString, patchListSize> outputChannelNames{QStringLiteral("L"), QStringLiteral("R")};

} // namespace

QString appliedPatchText(const QStringList &patchlist, int sourceChannels)
{
    QStringList parts;
    // Below patchedCount() each entry names a channel, so the optional holds a value, and `k`
    // stays within the two names.
    for (int k = 0; k < patchedCount(patchlist); ++k) {
        const int channel = *patchChannel(patchlist.at(k));
        parts.append(outputChannelNames[size_t(k)] + QLatin1Char('=')
            + (channel <= sourceChannels ? QString::number(channel) : QStringLiteral("silence")));
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char(' '));
}

QString silentChannelsNote(const QStringList &patchlist, int sourceChannels)
{
    QStringList silent;
    QList<int> missing;
    for (int k = 0; k < patchedCount(patchlist); ++k) {
        const int channel = *patchChannel(patchlist.at(k));
        if (channel <= sourceChannels)
            continue;
        silent.append(outputChannelNames[size_t(k)]);
        // With both entries "video 5" on a stereo clip, L and R are both silent but channel 5 is
        // named once.
        if (!missing.contains(channel))
            missing.append(channel);
    }
    if (silent.isEmpty())
        return {};
    const QString which = silent.size() == 1
        ? silent.first() + QStringLiteral(" is silence: ")
        : silent.join(QStringLiteral(" and ")) + QStringLiteral(" are silence: ");
    if (sourceChannels <= 0)
        return which + QStringLiteral("the clip has no audio");
    const QString has = sourceChannels == 1
        ? QStringLiteral("the clip has 1 audio channel")
        : QStringLiteral("the clip has %1 audio channels").arg(sourceChannels);
    // `missing` holds one or two channels here, in patch order; a longer patch list would need
    // other wording.
    QString names = missing.size() == 1
        ? QStringLiteral("channel %1").arg(missing.first())
        : QStringLiteral("channels %1 and %2").arg(missing.at(0)).arg(missing.at(1));
    return which + has + QStringLiteral(", the patch names ") + names;
}
