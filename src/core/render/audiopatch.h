#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

// The audio patch: which source channel feeds each of the output's two audio
// channels, Left and Right.
//
// Vocabulary:
// - source channel: a channel of the clip, numbered from 1 to 16 across all its
//   audio streams in stream order (two stereo streams give channels 1 to 4);
// - patch entry: "video " and a source channel number ("video 3"), or "Omit";
// - patch list: two patch entries, Left (index 0) and Right (index 1); an
//   "Omit" is followed only by "Omit";
// - patch selector: one of the window's combo boxes holding the 17 items of
//   patchItems(), one per patch list index;
// - patched count: the number of entries before the first "Omit" (0, 1 or 2).

// The highest source channel a patch entry can name.
inline constexpr int patchChannelCount = 16;
// The item index of "Omit" in a patch selector, after the 16 channel items.
inline constexpr int omitItemIndex = patchChannelCount;
// How many output channels the patch list feeds.
inline constexpr int patchListSize = 2;

// The items of a patch selector, in order: "video 1" … "video 16", then "Omit".
QStringList patchItems();

// The source channel an entry names: the second of exactly two words (split at
// white space) read as a whole number from 1 to 16. Nothing for "Omit" and for
// anything else that doesn't read that way ("video", "video 0", "video 17",
// "video x", "video 1 2"), which therefore counts as "Omit" everywhere.
std::optional<int> patchChannel(const QString &entry);

// The selector item that shows `entry`: N − 1 for the entry of channel N, and
// omitItemIndex for "Omit" and for every entry patchChannel() can't read.
int patchItemIndex(const QString &entry);

// The patched count of `patchlist`: how many of its first two entries name a
// channel before the first one that doesn't (a stored list of one entry counts
// its one entry; one of none counts 0).
int patchedCount(const QStringList &patchlist);

// One selector's current text and the patch list index it feeds.
struct PatchSelection
{
    int index = 0;
    QString text{};

    bool operator==(const PatchSelection &other) const { return index == other.index && text == other.text; }
};

// How a selector is drawn.
enum class PatchLook {
    Normal,
    Duplicate, // both selectors name the same channel
    Omitted,
};

// What the selectors come to after a user's choice.
struct PatchState
{
    // Always two entries, the invariant kept: an "Omit" only before "Omit".
    QStringList patchlist{};
    // Per patch list index: the item each selector shows, and its look.
    std::array<int, patchListSize> itemIndex{};
    std::array<PatchLook, patchListSize> look{};

    bool operator==(const PatchState &other) const
    {
        return patchlist == other.patchlist && itemIndex == other.itemIndex && look == other.look;
    }
};

// The patch list after the selectors `selections` (in the window's child order)
// have been read into `patchlist`, with the items to show and the looks.
//
// Each selection's text goes to its index; an entry that reads as "Omit" there
// makes that index and every later one "Omit", and stops the reading. Indexes
// outside 0..1 are passed over. A `patchlist` of another length is first cut or
// filled with "Omit" to two entries. Two entries naming the same channel are
// both Duplicate; an "Omit" entry is Omitted, whatever else holds.
PatchState updatePatch(QStringList patchlist, const std::vector<PatchSelection> &selections);

// The patch list index a selector's object name gives: its third part when
// split at "_", read as a whole number ("comboBox_patch_1" gives 1). Nothing
// when the name doesn't contain "_patch_" or has no such part.
std::optional<int> patchSelectorIndex(const QString &objectName);

// The patch as a render applies it to a clip whose audio streams hold
// `sourceChannels` channels in all: each patched output channel, Left "L" then
// Right "R", with the source channel it carries, or "silence" where the clip
// has no channel of the number its entry names ("L=1 R=silence", "L=3" with
// Right omitted). "none" when no channel is patched (the output has no audio).
QString appliedPatchText(const QStringList &patchlist, int sourceChannels);

// The output channels a render fills with silence, named for the user, or
// empty when it fills none: "R is silence: the clip has 1 audio channel, the
// patch names channel 2"; "L and R are silence: the clip has no audio".
QString silentChannelsNote(const QStringList &patchlist, int sourceChannels);
