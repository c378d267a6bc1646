// OP-Atom sets, one clip kept in several MXF files tied together by package
// UMIDs (an Avid set, a P2 card): the grouping as a table, the header's
// pattern, what FFprobe's answer gives, the render command, the farm's job
// script; then the fixture sets rendered through the window and the service
// with the real FFmpeg and FFprobe (frames, timecode, which tone on which
// output channel, measured), a set copied in file by file while watching, a
// set missing an audio file, audio files of one set beside the picture of the
// other, and the set checked against the offload's hash list.
#include <cmath>
#include <limits>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "farm/slurmjob.h"
#include "programhome.h"
#include "record/filehash.h"
#include "recordreaders.h"
#include "render/rendercommand.h"
#include "watch/clipsets.h"
#include "watchharness.h"

using namespace watchtest;

namespace {

// Both locations come from the build as macros. initTestCase() looks for the two set folders below
// this one and skips the whole test when either is absent.
const QString fixtureFolder = QStringLiteral(MXF_FIXTURE_DIR);
const QString watchProgram = QStringLiteral(REELWRIGHT_WATCH_EXECUTABLE);

// Relative to the fixture folder, and kept that way on purpose: copyFixtures() rebuilds the same
// folders below the watch folder, and the record's source paths are compared with these strings as
// they stand.
const QString avidFolder = QStringLiteral("avid-opatom/Avid MediaFiles/MXF/1");
const QString p2Folder = QStringLiteral("p2-card/CONTENTS");

// The fixtures' UMIDs (their README), by a short name: M material package,
// V picture file, A audio file; 1 the Avid set, 2 the P2 set.
const QMap<QString, QString> umids{
    {"M1", "0x060A2B340101010101010F00130000006B3219F25DDA666D060E2B347F7F2A80"},
    {"V1", "0x060A2B340101010101010F00130000006B3219F25DDC666D060E2B347F7F2A80"},
    {"A11", "0x060A2B340101010101010F00130000006B3219F25DDD666D060E2B347F7F2A80"},
    {"A12", "0x060A2B340101010101010F00130000006B3219F25DDE666D060E2B347F7F2A80"},
    {"M2", "0x060A2B340101010101010F00130000006B3219F45E4E666D060E2B347F7F2A80"},
    {"V2", "0x060A2B340101010101010F00130000006B3219F45E50666D060E2B347F7F2A80"},
    {"A21", "0x060A2B340101010101010F00130000006B3219F45E51666D060E2B347F7F2A80"},
    {"A22", "0x060A2B340101010101010F00130000006B3219F45E52666D060E2B347F7F2A80"},
    {"A23", "0x060A2B340101010101010F00130000006B3219F45E53666D060E2B347F7F2A80"},
    {"A24", "0x060A2B340101010101010F00130000006B3219F45E54666D060E2B347F7F2A80"},
};

// Every tone of the fixtures (Hz), by clip and channel.
const QList<int> allTones{397, 541, 683, 829, 977, 1123, 1277, 1433, 1567, 1709, 353, 509, 659, 797, 947,
    1087, 1229, 1381, 1861, 2003, 2141, 2293};

// A candidate written "path kind material file [tracks]": kind P (picture), A
// (audio file), O (an OP-Atom file of audio alone, whose clip has no picture)
// or S (a single-file clip); UMIDs by their short names, the
// picture's tracks joined with ",", "-" for none.
SetCandidate candidate(const QString &description)
{
    // The path and the kind must be there, since they are read with at(). The later parts may be
    // left out: the UMIDs then count as "-" and the track list as empty.
    const QStringList parts = description.split(QLatin1Char(' '));
    SetCandidate made;
    // The prefix is three characters long, and groupingText() cuts exactly three off again, so the
    // expected texts in the table can leave it out.
    made.path = QStringLiteral("/w/") + parts.at(0);
    // "-" becomes an empty UMID. A name the map doesn't hold is passed through unchanged, which
    // lets a row write a whole UMID of its own, such as one that differs from A11 in its last
    // digit.
    const auto umid = [](const QString &name) {
        return name == QLatin1String("-") ? QString() : umids.value(name, name);
    };
    made.links.materialPackageUmid = umid(parts.value(2, "-"));
    made.links.filePackageUmid = umid(parts.value(3, "-"));
    // Kinds A and O are both audio only. What separates them is the next flag: an A file's clip
    // lists a picture track, so its picture is to be found elsewhere, while an O file's clip has
    // none. P and S leave both flags false.
    made.links.audioOnly = parts.at(1) == QLatin1String("A") || parts.at(1) == QLatin1String("O");
    made.links.listsPictureTrack = parts.at(1) == QLatin1String("A");
    if (parts.at(1) == QLatin1String("P")) {
        int track = 0;
        // Tracks are named A1, A2 and so on in the order written, so "A23,A21" makes A23's UMID
        // track A1. Empty parts are skipped, so a picture without a fifth part gets no tracks
        // instead of one with an empty UMID.
        for (const QString &name : parts.value(4).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            made.links.audioTrackUmids.append(umid(name));
            made.links.audioTrackNames.append(QStringLiteral("A%1").arg(++track));
        }
    }
    return made;
}

// A grouping written as the table writes it: "picture: audio audio -" per set.
QStringList groupingText(
    const std::vector<SetCandidate> &candidates, const SetGrouping &grouping, QStringList *unclaimed)
{
    // The grouping speaks of files by their index in the candidate list, so it can only be read
    // together with the same, unchanged list it was made from.
    const auto name = [&](int index) { return candidates[size_t(index)].path.mid(3); };
    QStringList sets;
    for (const ClipSet &set : grouping.sets) {
        QStringList files;
        // There is one entry for each audio track of the picture. A negative index marks a track
        // whose file wasn't found and is written "-", so the files after a gap keep their channel
        // position.
        for (const int audio : set.audio)
            files.append(audio < 0 ? QStringLiteral("-") : name(audio));
        sets.append(name(set.picture) + QStringLiteral(": ") + files.join(QLatin1Char(' ')));
    }
    // These names are appended and the list isn't emptied first, so the caller has to pass an
    // empty one.
    for (const int audio : grouping.unclaimed)
        unclaimed->append(name(audio));
    return sets;
}

// FFprobe's answer about `path`, parsed.
std::optional<OrderedJson> probeAnswer(const QString &path)
{
    QProcess process;
    // Asks for format and streams as JSON. FFprobe's exit code isn't looked at: nothing comes back
    // when the program doesn't start or isn't finished within 60 s, and otherwise the parser
    // decides what the output is worth.
    process.start(ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    if (!process.waitForFinished(60000))
        return std::nullopt;
    return readProbeAnswer(process.readAllStandardOutput()).value;
}

// The level in dBFS of each of `tones` in each channel of the file's first
// audio stream, decoded by FFmpeg at 48 kHz: a Goertzel filter over the whole
// clip with a Hann window, read as the amplitude of a sine (0 dBFS: full scale).
QList<QMap<int, double>> toneLevels(const QString &path, int channels, const QList<int> &tones)
{
    QProcess decode;
    // The samples arrive on standard output as raw interleaved 32-bit floats without a header.
    // "-ac" makes FFmpeg deliver the channel count asked for even if the file has another, so the
    // file's real count has to be checked apart from this, as fixtureSetsRender() does with
    // outputFacts().
    decode.start(ffmpeg,
        {"-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-ac", QString::number(channels), "-ar",
            "48000", "-f", "f32le", "-acodec", "pcm_f32le", "-"});
    // An empty list tells toneMismatch() that nothing could be measured, because its size then
    // differs from the number of channels expected.
    if (!decode.waitForFinished(renderTimeoutMs) || decode.exitCode() != 0)
        return {};
    const QByteArray bytes = decode.readAllStandardOutput();
    // Reads the bytes in place, which relies on the host storing floats as FFmpeg's f32le does:
    // four bytes, little-endian.
    const auto *samples = reinterpret_cast<const float *>(bytes.constData());
    // A frame here is one sample of every channel. The division drops an incomplete frame at the
    // end, so the loops below never read past the buffer.
    const qint64 frames = bytes.size() / qint64(sizeof(float)) / channels;
    QList<QMap<int, double>> levels;
    for (int channel = 0; channel < channels; ++channel) {
        QMap<int, double> level;
        for (const int tone : tones) {
            double real = 0;
            double imaginary = 0;
            double windowSum = 0;
            for (qint64 n = 0; n < frames; ++n) {
                // The window rises from 0 at the first sample to 1 in the middle and falls back to
                // 0 at the last. Without it the clip's abrupt ends would spread each tone over its
                // neighbours and hide the 15 dB distance toneMismatch() asks for.
                const double window = 0.5 * (1 - std::cos(2 * M_PI * double(n) / double(frames - 1)));
                const double x = window * samples[n * channels + channel];
                // The samples are correlated with a cosine and a sine of the tone, so the result
                // doesn't depend on the phase the tone starts with. At 48 kHz a 541 Hz tone
                // advances 541/48000 of a turn per sample.
                const double phase = 2 * M_PI * tone * double(n) / 48000.0;
                real += x * std::cos(phase);
                imaginary -= x * std::sin(phase);
                windowSum += window;
            }
            // A sine of amplitude A gives a correlation of A/2 times the window's sum, hence the
            // factor 2 and the division. An amplitude of 0.126 comes back as 0.126, which the next
            // step turns into about -18 dBFS.
            const double amplitude = 2 * std::hypot(real, imaginary) / windowSum;
            // The floor of 1e-12 puts complete silence at -240 dBFS, where the logarithm of 0
            // would give minus infinity.
            level.insert(tone, 20 * std::log10(std::max(amplitude, 1e-12)));
        }
        levels.append(level);
    }
    return levels;
}

// Whether the output's channel k carries tones[k] at -18 dBFS (AAC and ProRes
// allowed 2 dB) and every other tone of the fixtures at least 15 dB weaker:
// AAC's noise around a tone reads 17 dB below it 24 Hz away in a clip of
// 0.4 s, where a channel patched in wrongly, or mixed in, stands at its own
// level (and a mix lowers the wanted tone by 6 dB).
QString toneMismatch(const QString &output, const QList<int> &expected)
{
    // The position in `expected` is the output channel, and its length is the channel count to
    // decode. All fixture tones are measured in every channel, so a tone from a wrong track or
    // from the other set is noticed too.
    const QList<QMap<int, double>> levels = toneLevels(output, int(expected.size()), allTones);
    if (levels.size() != expected.size())
        return QStringLiteral("the output's audio can't be decoded");
    for (int channel = 0; channel < expected.size(); ++channel) {
        const double wanted = levels[channel].value(expected[channel]);
        // Accepts -20 to -16 dBFS. Two channels mixed at half level each would put the wanted tone
        // near -24 and fail here, before the other tones are looked at.
        if (std::fabs(wanted + 18) > 2)
            return QStringLiteral("channel %1: %2 Hz at %3 dBFS")
                .arg(channel + 1)
                .arg(expected[channel])
                .arg(wanted);
        // The limit follows the level just measured, not the nominal one: with the wanted tone at
        // -18 dBFS, another tone above -33 is reported. Only the first mismatch found is returned.
        for (const int tone : allTones)
            if (tone != expected[channel] && levels[channel].value(tone) > wanted - 15)
                return QStringLiteral("channel %1: %2 Hz at %3 dBFS beside %4 Hz at %5")
                    .arg(channel + 1)
                    .arg(tone)
                    .arg(levels[channel].value(tone))
                    .arg(expected[channel])
                    .arg(wanted);
    }
    // An empty text means that every channel matched, so callers check isEmpty() and print the
    // text otherwise.
    return {};
}

// Copies the fixture files `relativePaths` into `folder`, keeping their folders.
bool copyFixtures(const QString &folder, const QStringList &relativePaths)
{
    for (const QString &path : relativePaths) {
        const QString target = folder + QLatin1Char('/') + path;
        // QFile::copy() doesn't replace an existing file, so copying the same fixture twice into
        // one folder returns false. The first failure ends the loop and leaves the files copied so
        // far.
        if (!QDir().mkpath(QFileInfo(target).path())
            || !QFile::copy(fixtureFolder + QLatin1Char('/') + path, target))
            return false;
    }
    return true;
}

// The picture comes first and the audio files follow in track order. Tests rely on this: at(0) is
// the picture, at(2) the file of track A2, and the record's "Source Files" is compared with the
// list joined as it is.
QStringList avidSet()
{
    return {
        avidFolder + "/SC12_TK03_v1.mxf", avidFolder + "/SC12_TK03_a1.mxf", avidFolder + "/SC12_TK03_a2.mxf"};
}

QStringList p2Audio()
{
    QStringList files;
    // File k belongs to track k + 1. The files 0012K700 to 0012K703 hold the packages A21 to A24
    // and carry 683, 829, 977 and 1123 Hz, the tones the P2 tests expect for "video 1" to "video
    // 4".
    for (int k = 0; k < 4; ++k)
        files.append(p2Folder + QStringLiteral("/AUDIO/0012K70%1.MXF").arg(k));
    return files;
}

// With the picture at index 0, an index into this list is also the number of the audio channel:
// at(3) is 0012K702.MXF, channel 3.
QStringList p2Set()
{
    return QStringList{p2Folder + "/VIDEO/0012K7.MXF"} + p2Audio();
}

// An offload's hash list at the root of `folder` for the files `paths`
// (relative to it), in xxh64; `wrong` files get another file's hash.
bool writeOffloadList(const QString &folder, const QStringList &paths, const QStringList &wrong = {})
{
    QString hashes;
    for (const QString &path : paths) {
        // The files are hashed where they were copied to, so the list can only be written after
        // copyFixtures() has filled the folder.
        const QString file = folder + QLatin1Char('/') + path;
        FileHashResult hashed = hashFile(file, {HashFormat::Xxh64});
        if (!hashed.ok())
            return false;
        // Only the hash is exchanged, for a text of the same length. The size written below stays
        // the file's real one, so the hash is all that gives the difference away.
        if (wrong.contains(path))
            hashed.hashes.front().text = QStringLiteral("0123456789abcdef");
        // The size is filled in first, then path and hash in a single call. That way a path which
        // happens to contain "%3" isn't taken for the place of the hash.
        hashes += QStringLiteral("    <hash>\n      <path size=\"%1\" "
                                 "lastmodificationdate=\"2024-06-01T09:00:00+02:00\">%2</path>\n"
                                 "      <xxh64 action=\"original\" "
                                 "hashdate=\"2024-06-01T09:00:00+02:00\">%3</xxh64>\n    </hash>\n")
                      .arg(QFileInfo(file).size())
                      .arg(path, hashed.hashes.front().text);
    }
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
        "  <creatorinfo>\n    <creationdate>2024-06-01T09:00:00+02:00</creationdate>\n"
        "    <hostname>offload-station</hostname>\n    <tool version=\"1.0\">a copy tool</tool>\n  "
        "</creatorinfo>\n"
        "  <processinfo>\n    <process>transfer</process>\n    <roothash>\n"
        "      <content><xxh64>0000000000000000</xxh64></content>\n"
        "      <structure><xxh64>0000000000000000</xxh64></structure>\n    </roothash>\n  </processinfo>\n"
        "  <hashes>\n%1  </hashes>\n</hashlist>\n")
                             .arg(hashes);
    // setCheckedAgainstItsHashList() expects this folder and file name word for word in the
    // record's "Hash List" column, so the two have to be changed together.
    return QDir().mkpath(folder + QStringLiteral("/ascmhl"))
        && writeAll(folder + QStringLiteral("/ascmhl/0001_watch_2024-06-01_070000Z.mhl"), text.toUtf8());
}

// Notes every base name the clip list ever held, every few milliseconds.
class ListWatch : public QObject
{
public:
    // Holds a reference to the fixture, so it must be declared after the fixture and go before it,
    // as the tests here do.
    explicit ListWatch(WatchFixture &fixture)
        : m_fixture(fixture)
    {
        // The timer only fires while events are handled, which in these tests means during the
        // waits of the QTRY macros. Connecting to a plain member function works without Q_OBJECT,
        // as the class declares no signals or slots of its own.
        connect(&m_timer, &QTimer::timeout, this, &ListWatch::look);
        m_timer.start(5);
    }
    // A set, so a clip seen at many ticks counts once. The tests compare it with the one name
    // allowed, which also catches an audio file that was listed for a while and had gone again by
    // the end.
    QSet<QString> names;
    void look()
    {
        for (const auto &clip : m_fixture.window->engine->clips())
            names.insert(clip->basename);
    }

private:
    WatchFixture &m_fixture;
    QTimer m_timer;
};

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase() first, and calls a test
// once per row of the slot with the same name and "_data". watchUntilEnded() stands outside the
// slots, or it would be taken for a test. The temporary home and the AppContext are shared by all
// tests, while each test that watches makes its own WatchFixture.
class TestOpAtom : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void grouping_data();
    void grouping();
    void headerPattern();
    void probeAnswerLinks();
    void reasons();
    void renderCommand();
    void farmJobScript();

    void fixtureSetsRender_data();
    void fixtureSetsRender();
    void pickedSet();
    void setCopiedInFileByFile_data();
    void setCopiedInFileByFile();
    void setMissingAnAudioFile();
    void audioOfOneSetNeverLinksToTheOther();
    void setCheckedAgainstItsHashList_data();
    void setCheckedAgainstItsHashList();
    void serviceRendersBothSets();

private:
    // Starts watching `fixture` (card trees: subfolders on) and waits until
    // `clip` is done or failed.
    void watchUntilEnded(WatchFixture &fixture, const QString &clip);
    // Declared before the context, so it is destroyed after it: the folder is still there while
    // the context is taken down.
    QTemporaryDir m_home;
    std::unique_ptr<AppContext> m_context;
};

void TestOpAtom::initTestCase()
{
    // A skip in initTestCase() skips every test of the class, including those which need no
    // fixture files, such as grouping().
    if (!QFileInfo(fixtureFolder + QLatin1Char('/') + avidFolder).isDir()
        || !QFileInfo(fixtureFolder + QLatin1Char('/') + p2Folder).isDir())
        QSKIP(qPrintable(QStringLiteral("the MXF fixtures aren't there: ") + fixtureFolder));
    QVERIFY(m_home.isValid());
    // Has to come before the AppContext is made, so that the context starts out with the data
    // folder already in the temporary home.
    QVERIFY(isolateDataFolder(m_home.path()));
    // The tests open and close one window after another. By default Qt asks the application to
    // quit when the last one closes, which would disturb the event loops of the tests that follow.
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(resourceFolder);
}

void TestOpAtom::grouping_data()
{
    // Each row gives the candidates in candidate()'s notation, the sets in groupingText()'s and
    // the audio files left over. All three are ordered lists, so the order of the result is
    // checked as well.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("sets");
    QTest::addColumn<QStringList>("unclaimed");

    const QString v1 = "1/SC12_TK03_v1.mxf P M1 V1 A11,A12";
    const QString a11 = "1/SC12_TK03_a1.mxf A M1 A11";
    const QString a12 = "1/SC12_TK03_a2.mxf A M1 A12";
    const QString v2 = "VIDEO/0012K7.MXF P M2 V2 A21,A22,A23,A24";
    const QString a21 = "AUDIO/0012K700.MXF A M2 A21";
    const QString a22 = "AUDIO/0012K701.MXF A M2 A22";
    const QString a23 = "AUDIO/0012K702.MXF A M2 A23";
    const QString a24 = "AUDIO/0012K703.MXF A M2 A24";
    const QString p2
        = "VIDEO/0012K7.MXF: AUDIO/0012K700.MXF AUDIO/0012K701.MXF AUDIO/0012K702.MXF AUDIO/0012K703.MXF";
    // clang-format off
    QTest::newRow("the Avid set")
        << QStringList{a11, a12, v1} << QStringList{"1/SC12_TK03_v1.mxf: 1/SC12_TK03_a1.mxf 1/SC12_TK03_a2.mxf"} << QStringList{};
    QTest::newRow("the P2 card")
        << QStringList{a21, a22, a23, a24, v2} << QStringList{p2} << QStringList{};
    // The picture lists A23 before A21, so 0012K702 becomes the first channel and 0012K700 the
    // second, although the candidates come the other way round.
    QTest::newRow("channels in the picture's track order, not the files'")
        << QStringList{"VIDEO/X.MXF P M2 V2 A23,A21", a21, a23} << QStringList{"VIDEO/X.MXF: AUDIO/0012K702.MXF AUDIO/0012K700.MXF"} << QStringList{};
    QTest::newRow("both sets in one folder")
        << QStringList{a11, a12, v1, a21, a22, a23, a24, v2}
        << QStringList{"1/SC12_TK03_v1.mxf: 1/SC12_TK03_a1.mxf 1/SC12_TK03_a2.mxf", p2} << QStringList{};
    // The third track keeps its place as "-". If the gap were closed, 0012K703 would move to
    // channel 3 and a patch for "video 4" would find nothing.
    QTest::newRow("an audio file missing")
        << QStringList{a21, a22, a24, v2} << QStringList{"VIDEO/0012K7.MXF: AUDIO/0012K700.MXF AUDIO/0012K701.MXF - AUDIO/0012K703.MXF"} << QStringList{};
    QTest::newRow("audio files without their picture")
        << QStringList{a11, a12} << QStringList{} << QStringList{"1/SC12_TK03_a1.mxf", "1/SC12_TK03_a2.mxf"};
    QTest::newRow("one set's audio never links to the other's picture")
        << QStringList{v1, a21, a22, a23, a24} << QStringList{"1/SC12_TK03_v1.mxf: - -"}
        << QStringList{"AUDIO/0012K700.MXF", "AUDIO/0012K701.MXF", "AUDIO/0012K702.MXF", "AUDIO/0012K703.MXF"};
    // The file package matches the picture's track, but the material package is M2 instead of M1.
    // Both have to agree before a file is linked.
    QTest::newRow("the right file package in another clip")
        << QStringList{"1/SC12_TK03_v1.mxf P M1 V1 A11", "1/other_a1.mxf A M2 A11"} << QStringList{"1/SC12_TK03_v1.mxf: -"} << QStringList{"1/other_a1.mxf"};
    // The literal UMID ends in 81 where A11 ends in 80. It isn't in the short-name map, so
    // candidate() takes it over as written.
    QTest::newRow("UMIDs one digit apart are other UMIDs")
        << QStringList{"1/V.mxf P M1 V1 0x060A2B340101010101010F00130000006B3219F25DDD666D060E2B347F7F2A81", a11}
        << QStringList{"1/V.mxf: -"} << QStringList{"1/SC12_TK03_a1.mxf"};
    QTest::newRow("names don't link: only UMIDs do")
        << QStringList{"1/SC12_TK03_v1.mxf P M1 V1 A11", "1/SC12_TK03_a1.mxf A M1 A12"} << QStringList{"1/SC12_TK03_v1.mxf: -"} << QStringList{"1/SC12_TK03_a1.mxf"};
    // The file is missing from the sets and from the unclaimed files too: without a material
    // package there is no clip it could be waiting for.
    QTest::newRow("an audio file without a material package is in no set")
        << QStringList{"1/V.mxf P M1 V1 A11", "1/A.mxf A - A11"} << QStringList{"1/V.mxf: -"} << QStringList{};
    // All UMIDs are the same in both copies, so only the folder can decide. A's audio file stands
    // before B's in the list while B's picture comes first: taking the first match would give B's
    // picture the file from A.
    QTest::newRow("a card copied twice: each picture takes its own folder's files")
        << QStringList{"B/VIDEO/0012K7.MXF P M2 V2 A21", "A/AUDIO/0012K700.MXF A M2 A21", "B/AUDIO/0012K700.MXF A M2 A21", "A/VIDEO/0012K7.MXF P M2 V2 A21"}
        << QStringList{"B/VIDEO/0012K7.MXF: B/AUDIO/0012K700.MXF", "A/VIDEO/0012K7.MXF: A/AUDIO/0012K700.MXF"} << QStringList{};
    // Both tracks name the same package. The file goes to the first one and is used up, so the
    // second counts as missing.
    QTest::newRow("one audio file for one track only")
        << QStringList{"X.MXF P M2 V2 A21,A21", a21} << QStringList{"X.MXF: AUDIO/0012K700.MXF -"} << QStringList{};
    // ARC0417.mxf has the same material package as the audio file, but it lists no audio tracks
    // held elsewhere, so it isn't a set's picture and the audio file stays unclaimed.
    QTest::newRow("single-file clips take no part")
        << QStringList{"C0088.MXF S - V2", "ARC0417.mxf S M1 V1", a11} << QStringList{} << QStringList{"1/SC12_TK03_a1.mxf"};
    // Sound.mxf has the very packages the picture asks for and still isn't linked, because its own
    // clip names no picture track. It isn't unclaimed either, so it can go on as a clip.
    QTest::newRow("audio alone, its clip without picture, is a clip of one file")
        << QStringList{"Sound.mxf O M1 A11", "1/SC12_TK03_v1.mxf P M1 V1 A11"} << QStringList{"1/SC12_TK03_v1.mxf: -"} << QStringList{};
    QTest::newRow("a picture without audio tracks is a clip of one file")
        << QStringList{"V.MXF P M2 V2"} << QStringList{} << QStringList{};
    // clang-format on
}

void TestOpAtom::grouping()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, sets);
    QFETCH(QStringList, unclaimed);
    std::vector<SetCandidate> candidates;
    for (const QString &file : files)
        candidates.push_back(candidate(file));
    QStringList unclaimedNames;
    // groupingText() also fills unclaimedNames, so this comparison has to run before the next one.
    QCOMPARE(groupingText(candidates, groupClipSets(candidates), &unclaimedNames), sets);
    QCOMPARE(unclaimedNames, unclaimed);
}

void TestOpAtom::headerPattern()
{
    // Picture and audio files are tested alike: the pattern says that a file is OP-Atom, not which
    // part of the set it holds.
    for (const QString &path : avidSet() + p2Set())
        QVERIFY2(headerNamesOpAtom(fixtureFolder + QLatin1Char('/') + path), qPrintable(path));
    for (const QString &path :
        {QStringLiteral("xdcam-hd422/C0088.MXF"), QStringLiteral("d10-625/ARC0417.mxf")})
        QVERIFY2(!headerNamesOpAtom(fixtureFolder + QLatin1Char('/') + path), qPrintable(path));
    // A copy that has only begun: the pack alone is enough, less isn't.
    const QByteArray head = readAll(fixtureFolder + QLatin1Char('/') + avidSet().at(1)).left(200);
    QBuffer buffer;
    // QBuffer takes new data only while it is closed, hence the close() before the second, shorter
    // piece is set.
    buffer.setData(head);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(headerNamesOpAtom(buffer));
    buffer.close();
    buffer.setData(head.left(90));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(!headerNamesOpAtom(buffer));
    // A file that can't be opened gives false like any other file that isn't OP-Atom. The caller
    // gets no separate error.
    QVERIFY(!headerNamesOpAtom(QStringLiteral("/nonexistent/clip.mxf")));
}

void TestOpAtom::probeAnswerLinks()
{
    const auto analysed = [](const QString &path) {
        // Relative paths are taken from the fixture folder, absolute ones as they are, which the
        // generated Sound.mxf needs. When FFprobe gives no answer the clip comes back without
        // links, and the comparisons below fail.
        ClipInfo clip
            = createclip(QDir::isAbsolutePath(path) ? path : fixtureFolder + QLatin1Char('/') + path);
        const std::optional<OrderedJson> answer = probeAnswer(clip.fullpath);
        if (answer)
            analyseprobe(clip, *answer);
        return clip;
    };
    const ClipInfo picture = analysed(avidSet().at(0));
    QCOMPARE(picture.links.materialPackageUmid, umids["M1"]);
    QCOMPARE(picture.links.filePackageUmid, umids["V1"]);
    QCOMPARE(picture.links.audioTrackUmids, (QStringList{umids["A11"], umids["A12"]}));
    QCOMPARE(picture.links.audioTrackNames, (QStringList{"A1", "A2"}));
    QVERIFY(!picture.links.audioOnly);
    QVERIFY(isSetPicture(picture.links));
    QCOMPARE(picture.tc, QStringLiteral("07:15:30:10"));

    // The audio file's own package is its audio stream's, not the first data stream's.
    const ClipInfo audio = analysed(avidSet().at(2));
    QCOMPARE(audio.links.filePackageUmid, umids["A12"]);
    QCOMPARE(audio.links.materialPackageUmid, umids["M1"]);
    QVERIFY(audio.links.audioOnly);
    QVERIFY(!isSetPicture(audio.links));

    const ClipInfo card = analysed(p2Set().at(0));
    // The order of the UMIDs is the order of the picture's tracks and so of the set's channels.
    // groupClipSets() depends on it, as the row with the tracks exchanged shows.
    QCOMPARE(
        card.links.audioTrackUmids, (QStringList{umids["A21"], umids["A22"], umids["A23"], umids["A24"]}));
    QCOMPARE(analysed(p2Audio().at(3)).links.filePackageUmid, umids["A24"]);

    // Single-file clips: no tracks elsewhere, not audio-only.
    const ClipInfo xdcam = analysed(QStringLiteral("xdcam-hd422/C0088.MXF"));
    QVERIFY(xdcam.links.audioTrackUmids.isEmpty());
    QVERIFY(!xdcam.links.audioOnly);
    QVERIFY(!xdcam.links.filePackageUmid.isEmpty());

    // An audio file on its own fails as a clip, with its own reason, and says so quietly.
    ClipInfo alone = createclip(fixtureFolder + QLatin1Char('/') + avidSet().at(1));
    // Built by hand from a real FFprobe run, because applyProbeOutcome() works on the outcome of a
    // process and not on parsed JSON.
    ProbeOutcome outcome;
    outcome.started = true;
    QProcess process;
    process.start(
        ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", alone.fullpath});
    QVERIFY(process.waitForFinished(60000));
    outcome.standardOutput = process.readAllStandardOutput();
    // The empty list means there is nothing to report. The clip still ends as failed and as
    // processed, so its probe counts as finished.
    QCOMPARE(applyProbeOutcome(alone, outcome), QStringList());
    QCOMPARE(clipStatusText(alone.status), QStringLiteral("failed"));
    QCOMPARE(alone.failure, opAtomAudioReason);
    QVERIFY(alone.processed);

    // FFmpeg's OP-Atom file of audio alone names no picture: a clip without video.
    QTemporaryDir dir;
    // Made on the spot from one second of a generated sine, as the fixture sets hold only audio
    // files which belong to a picture.
    const QString sound = dir.filePath("Sound.mxf");
    QCOMPARE(runProgram(ffmpeg,
                 {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000:duration=1", "-c:a", "pcm_s24le", "-f", "mxf_opatom", sound}),
        0);
    QVERIFY(headerNamesOpAtom(sound));
    const ClipInfo soundAlone = analysed(sound);
    QVERIFY(soundAlone.links.audioOnly);
    // Both files are audio only, and this is where they part: the Avid file belongs to a picture
    // and waits for it, the one made here doesn't.
    QVERIFY(!soundAlone.links.waitsForPicture());
    QVERIFY(audio.links.waitsForPicture());

    // The two labels accepted differ in letter case, in the version digit of the second group and
    // in the end of the last one. What they share is the 10 that starts the last group, where the
    // refused label has 01.
    QVERIFY(isOpAtomPattern(QStringLiteral("060e2b34.04010102.0d010201.10030000")));
    QVERIFY(isOpAtomPattern(QStringLiteral("060E2B34.04010101.0D010201.10000000")));
    QVERIFY(!isOpAtomPattern(QStringLiteral("060e2b34.04010101.0d010201.01010900")));
    QVERIFY(!isOpAtomPattern(QString()));
}

void TestOpAtom::reasons()
{
    // At 25 frames a second 4.4 s are 110 frames, which is 4 s and 10 frames, hence 00:00:04:10.
    // The message gives the file name without its folder.
    QCOMPARE(
        shortAudioReason(QStringLiteral("/w/CONTENTS/AUDIO/0001AB01.MXF"), 4.4, 5.0, QStringLiteral("25")),
        QStringLiteral("the audio file 0001AB01.MXF ends at 00:00:04:10, the picture at 00:00:05:00"));
    // Half a frame at 25 frames a second is 0.02 s. In the calls that follow, 0.59 s against 0.6 s
    // is only 0.01 s short and passes, and so does an audio file of 2 s.
    QCOMPARE(shortAudioReason(QStringLiteral("/w/a.mxf"), 0.6, 0.6, QStringLiteral("25")), std::nullopt);
    // Within half a frame it is as long; longer is no fault.
    QCOMPARE(shortAudioReason(QStringLiteral("/w/a.mxf"), 0.59, 0.6, QStringLiteral("25")), std::nullopt);
    QCOMPARE(shortAudioReason(QStringLiteral("/w/a.mxf"), 2.0, 0.6, QStringLiteral("25")), std::nullopt);
    // 9 s at 29.97 are 269.73 frames, rounded to 270 and shown as 00:00:09;00; cutting off the
    // fraction would show 00:00:08;29. The semicolon marks drop-frame timecode, which leaves out
    // no numbers within the first minute.
    QCOMPARE(shortAudioReason(QStringLiteral("/w/a.mxf"), 9.0, 10.0, QStringLiteral("29.97d")),
        QStringLiteral("the audio file a.mxf ends at 00:00:09;00, the picture at 00:00:10;00"));
    // Without a usable frame rate there is no frame length to measure by, so no reason is given
    // even though the audio is a whole second shorter.
    QCOMPARE(shortAudioReason(QStringLiteral("/w/a.mxf"), 1, 2, QStringLiteral("unknown")), std::nullopt);

    PackageLinks picture = candidate("V.MXF P M2 V2 A21,A22,A23").links;
    // The missing tracks are given by index from 0, so {1, 2} means A2 and A3. Each gets its own
    // sentence with its own UMID, joined by "; ".
    QCOMPARE(missingAudioReason(picture, {1, 2}),
        QStringLiteral(
            "the audio file of track A2 is missing (no file in the watch folder holds its file package %1); "
            "the audio file of track A3 is missing (no file in the watch folder holds its file package %2)")
            .arg(umids["A22"], umids["A23"]));

    // The wait starts at 10000 and the limit is 5000, so it is still running at 14999 and over at
    // exactly 15000.
    const CopyLimits limits{1000, 5000};
    QVERIFY(!setWaitOver(10000, 14999, limits));
    QVERIFY(setWaitOver(10000, 15000, limits));
    // The lowest possible start time counts as long past. Subtracting it from 15000 would overflow
    // a qint64, so the function has to cope with this value without a wrapped result.
    QVERIFY(setWaitOver(std::numeric_limits<qint64>::min(), 15000, limits));
}

void TestOpAtom::renderCommand()
{
    ClipInfo clip = createclip(QStringLiteral("/w/VIDEO/0012K7.MXF"));
    clip.processed = true;
    clip.tc = QStringLiteral("16:04:12:00");
    clip.fps = QStringLiteral("25");
    clip.res = QStringLiteral("1440x1080");
    clip.fieldorder = QStringLiteral("progressive");
    clip.length = 0.4;
    // The picture file offers only its video stream. Whatever "video 1" and "video 2" stand for in
    // the patch has to come from the two files in setAudio, which hold one channel each.
    clip.tracklist = {{QStringLiteral("0:0"), 0}};
    clip.setAudio = {
        {QStringLiteral("/w/AUDIO/0012K700.MXF"), 1, 0.4}, {QStringLiteral("/w/AUDIO/0012K701.MXF"), 1, 0.4}};
    RenderSettings settings;
    settings.preset = QStringLiteral("P");
    settings.codecdict = OrderedJson::parse(
        R"({"VideoCodec": ["-c:v", "libx264"], "AudioCodec": ["-c:a", "aac"], "Format": [".mp4"]})");
    // Left and right are exchanged on purpose. The picture is input 0 and the audio files are
    // inputs 1 and 2, so the left channel has to read [2:a:0] and the right one [1:a:0].
    settings.patchlist = QStringList{"video 2", "video 1"};

    // The complete argument list is compared, order included, because FFmpeg applies an option to
    // the input or output that follows it. Any option added to the command has to be added here as
    // well.
    const QStringList both{"-threads", "0", "-vsync", "vfr", "-i", "/w/VIDEO/0012K7.MXF", "-i",
        "/w/AUDIO/0012K700.MXF", "-i", "/w/AUDIO/0012K701.MXF", "-map", "0:0", "-filter_complex",
        "[2:a:0]channelmap=0-0:channel_layout=0x1[a0];[1:a:0]channelmap=0-0:channel_layout=0x1[a1];[a0][a1]"
        "amerge=inputs=2[out]",
        "-map", "[out]", "-c:a", "aac", "-timecode", "16:04:12:00", "-metadata:s:v:0", "reel_name=0012K7",
        "-c:v", "libx264", "/o/0012K7.mp4", "-y"};
    QCOMPARE(
        buildRenderCommand(clip, settings, {}, QStringLiteral("/o/0012K7.mp4"), InputForm::Path).arguments,
        both);

    // Fed through the pipe, a growing audio file is followed; after a bug the
    // audio files are inputs 2 and 3 and the silence for channel 3 is input 4.
    settings.patchlist = QStringList{"video 3", "video 2"};
    settings.addbug = true;
    settings.bugfile = QStringLiteral("/b/Logo_10_20.png");
    // The picture comes through the pipe, and the list gives one form per audio file in the order
    // of setAudio: the first is read as a finished file, the second is followed while it grows.
    const RenderCommand piped = buildRenderCommand(clip, settings, {}, QStringLiteral("/o/0012K7.mp4"),
        InputForm::Pipe, {InputForm::Path, InputForm::Follow});
    QVERIFY(piped.ok());
    const QStringList args = piped.arguments;
    const int pipe = int(args.indexOf("pipe:0"));
    // indexOf() gives -1 when the argument isn't there. Stopping here keeps the slice below from
    // starting at the wrong place.
    QVERIFY(pipe > 0);
    // The follow options have to stand right before the "-i" of the second audio file to apply to
    // that one alone. The closing "-f" already belongs to the next input, the generated silence.
    QCOMPARE(args.mid(pipe + 1, 11),
        (QStringList{"-i", "/b/Logo_10_20.png", "-i", "/w/AUDIO/0012K700.MXF", "-rw_timeout", "5000000",
            "-follow", "1", "-i", "/w/AUDIO/0012K701.MXF", "-f"}));
    const QString graph = args.at(args.indexOf("-filter_complex") + 1);
    // "video 3" doesn't exist in a set of two audio files, so the left channel is silence. "video
    // 2" is 0012K701, which the logo has moved from input 2 to input 3.
    QVERIFY2(graph.contains("[silence0]channelmap=0-0:channel_layout=0x1[a0];[3:a:0]channelmap=0-0"),
        qPrintable(graph));
    QVERIFY2(graph.contains("[4:a]"), qPrintable(graph));
    QCOMPARE(
        args.at(args.indexOf("lavfi") + 2), QStringLiteral("anullsrc=channel_layout=mono:sample_rate=48000"));
}

void TestOpAtom::farmJobScript()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString clip = dir.filePath("0012K7.MXF");
    // The apostrophe and the space check the quoting: a path put into the shell script carelessly
    // would end its string early, and the script would fail or look for another file.
    const QString audio = dir.filePath("it's 0012K700.MXF");
    QVERIFY(writeAll(clip, "x") && writeAll(audio, "x"));
    FarmJobRequest request;
    // Stands in for FFmpeg and succeeds whatever its arguments are, so the exit code shows only
    // what the script itself decides.
    request.ffmpegProgram = QStringLiteral("/bin/true");
    request.arguments = QStringList{"-i", clip, "-i", audio};
    request.clipPath = clip;
    request.jobName = QStringLiteral("reelwright-000000000000");
    request.files = farmJobFiles(dir.path(), request.jobName, QStringLiteral("1"));
    request.otherInputs = QStringList{audio};
    // The leading "::" picks the free function. Without it the name would mean this test method.
    const FarmJobScript script = ::farmJobScript(request);
    QVERIFY2(script.ok(), qPrintable(script.refusal));
    QVERIFY(writeAll(request.files.script, script.text));
    QCOMPARE(runProgram(QStringLiteral("/bin/sh"), {request.files.script}), 0);
    // A set file the node can't see ends the job as a clip it can't see does.
    QVERIFY(QFile::remove(audio));
    QByteArray said;
    QCOMPARE(runProgram(QStringLiteral("/bin/sh"), {request.files.script}, &said), clipNotVisibleExitCode);
    QVERIFY2(
        said.contains("the file isn't visible on ") && said.contains("it's 0012K700.MXF"), said.constData());

    // A relative path would depend on the folder the job starts in, so the script is refused when
    // it is made instead of failing on the node.
    request.otherInputs = QStringList{"relative.MXF"};
    QVERIFY(!::farmJobScript(request).ok());
    // A clip of one file has the script it always had.
    request.otherInputs.clear();
    // The shell loop over further inputs is written only when there are some.
    QVERIFY(!::farmJobScript(request).text.contains("for input"));
}

void TestOpAtom::watchUntilEnded(WatchFixture &fixture, const QString &clip)
{
    // Set before the start, since the P2 card keeps its files in subfolders and the watch wouldn't
    // reach them otherwise.
    fixture.window->prefs.set("sourceSub", true);
    fixture.press();
    // Waiting for either end lets a failed clip stop the wait at once instead of after the whole
    // render timeout. When a QTRY macro fails it returns only from this method, so every caller
    // has to check currentTestFailed() before it goes on.
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status(clip) == QLatin1String("done") || fixture.status(clip) == QLatin1String("failed"),
        renderTimeoutMs);
    // The status changes before the record has to be complete, so tests which read the CSV
    // afterwards depend on this second wait.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.recordSettled(), 30000);
}

void TestOpAtom::fixtureSetsRender_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QList<int>>("tones");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("tc");
    QTest::addColumn<QString>("preset");

    const QString mp4 = QStringLiteral("H264 Mp4, Ultrafast");
    // clang-format off
    QTest::newRow("Avid, 1 and 2")        << avidSet() << "SC12_TK03_v1" << "video 1" << "video 2" << QList<int>{397, 541} << 15 << "07:15:30:10" << mp4;
    // The exchanged patch has to exchange the tones too, 541 Hz on the left and 397 on the right.
    // This row is also the one with a MOV output.
    QTest::newRow("Avid, 2 and 1, MOV")   << avidSet() << "SC12_TK03_v1" << "video 2" << "video 1" << QList<int>{541, 397} << 15 << "07:15:30:10" << "Prores Proxy";
    // Taking the set's first two files whatever the patch says would give 683 and 829 Hz, so this
    // row shows that the patch really picks the files.
    QTest::newRow("P2, 3 and 4")          << p2Set()   << "0012K7"       << "video 3" << "video 4" << QList<int>{977, 1123} << 10 << "16:04:12:00" << mp4;
    // clang-format on
}

// Each set is one clip under its picture file's name: its audio files are
// never listed, the patch names their channels, and the record lists them.
void TestOpAtom::fixtureSetsRender()
{
    QFETCH(QStringList, files);
    QFETCH(QString, clip);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QList<int>, tones);
    QFETCH(int, frames);
    QFETCH(QString, tc);
    QFETCH(QString, preset);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, preset));
    fixture.window->prefs.setTexts("patchlist", {left, right});
    QVERIFY(copyFixtures(fixture.watch, files));
    // Made before watching starts, so that even an audio file listed only at the beginning can be
    // seen.
    ListWatch list(fixture);
    watchUntilEnded(fixture, clip);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(fixture.status(clip) == QLatin1String("done"), qPrintable(fixture.clip(clip)->failure));
    QCOMPARE(list.names, QSet<QString>{clip});
    QCOMPARE(int(fixture.window->engine->clips().size()), 1);

    const QString extension
        = preset == QLatin1String("Prores Proxy") ? QStringLiteral(".mov") : QStringLiteral(".mp4");
    const QString output = fixture.out + QLatin1Char('/') + clip + extension;
    // The output folder must hold this one file and nothing else: no render of an audio file and
    // no leftover beside it.
    QCOMPARE(outputsBelow(fixture.out), QStringList{clip + extension});
    const OutputFacts facts = outputFacts(output);
    QCOMPARE(facts.frames, frames);
    QCOMPARE(facts.timecode, tc);
    QCOMPARE(facts.audioChannels, 2);
    const QString mismatch = toneMismatch(output, tones);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    const auto rows = csvRows(fixture.out);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].value("Source Path"), files.first());
    QCOMPARE(rows[0].value("Source Files"), files.join(QStringLiteral("; ")));
    // Each audio file of the fixtures has one channel and the first file is the picture, so the
    // count is one less than the number of files.
    QCOMPARE(rows[0].value("Source Audio Channels"), QString::number(files.size() - 1));
    QCOMPARE(rows[0].value("Status"), QStringLiteral("done"));
    // No output channel was left silent.
    QCOMPARE(rows[0].value("Audio Patch"), QStringLiteral("L=%1 R=%2").arg(left.mid(6), right.mid(6)));
}

// A card picked in the window shows every file at once; the audio files
// leave the list once probed, and the set renders as one clip.
void TestOpAtom::pickedSet()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    fixture.window->prefs.set("sourceSub", true);
    QVERIFY(copyFixtures(fixture.watch, p2Set()));
    fixture.window->pick_watchfolder(*getfiles({fixture.watch}, true));
    // Checked right after picking, before the event loop has run again and any probe answer could
    // be handled: one picture and four audio files.
    QCOMPARE(int(fixture.window->engine->clips().size()), 5);
    QTRY_COMPARE_WITH_TIMEOUT(int(fixture.window->engine->clips().size()), 1, 30000);
    QCOMPARE(fixture.window->engine->clips().front()->basename, QStringLiteral("0012K7"));
    QCOMPARE(int(fixture.window->engine->setFiles().size()), 4);
    // The four files leave the list first and their details may reach the picture's clip later,
    // hence a wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(int(fixture.window->engine->clips().front()->setAudio.size()), 4, 30000);
    QCOMPARE(fixture.window->ui->tableWidget->rowCount(), 1);

    // Set after the set was picked and put together, so the render has to use the patch as it
    // stands when watching starts. Channels 4 and 1 carry 1123 and 683 Hz.
    fixture.window->prefs.setTexts("patchlist", {"video 4", "video 1"});
    watchUntilEnded(fixture, "0012K7");
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(fixture.status("0012K7") == QLatin1String("done"), qPrintable(fixture.clip("0012K7")->failure));
    const QString mismatch = toneMismatch(fixture.out + QStringLiteral("/0012K7.mp4"), {1123, 683});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestOpAtom::setCopiedInFileByFile_data()
{
    QTest::addColumn<bool>("pictureFirst");
    QTest::newRow("picture first") << true;
    QTest::newRow("audio first, the picture last") << false;
}

// A card copied in one file after the other while watching: the picture
// waits for its audio files, each audio file waits for its picture, and the
// set renders once, right.
void TestOpAtom::setCopiedInFileByFile()
{
    QFETCH(bool, pictureFirst);
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    fixture.window->prefs.set("sourceSub", true);
    QStringList order = p2Set();
    // Moves the picture from the front to the end, so all four audio files are complete before
    // there is anything they could belong to.
    if (!pictureFirst)
        order.append(order.takeFirst());
    ListWatch list(fixture);
    RenderTrail trail(fixture, QStringLiteral("0012K7"));
    fixture.press();

    // Each file over about a second, the next one when it is in.
    for (const QString &file : order) {
        const QString target = fixture.watch + QLatin1Char('/') + file;
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        const QString source = fixtureFolder + QLatin1Char('/') + file;
        // The step is a tenth of the file plus one byte, so it isn't zero even for a file of less
        // than ten bytes.
        SlowCopy copy(source, target, QFileInfo(source).size() / 10 + 1);
        QVERIFY(copy.start());
        QTRY_VERIFY_WITH_TIMEOUT(copy.finished(), 60000);
        // Checked after each file, the last one included: a set rendered from only some of its
        // files would already be done here.
        QVERIFY(fixture.status("0012K7") != QLatin1String("done"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(fixture.status("0012K7") == QLatin1String("done")
            || fixture.status("0012K7") == QLatin1String("failed"),
        renderTimeoutMs);
    QVERIFY2(fixture.status("0012K7") == QLatin1String("done"), qPrintable(fixture.clip("0012K7")->failure));
    QCOMPARE(trail.renders(), 1);
    QCOMPARE(list.names, QSet<QString>{"0012K7"});
    const QString output = fixture.out + QStringLiteral("/0012K7.mp4");
    QCOMPARE(outputFacts(output).frames, 10);
    // No patch is set in this test. The default takes channels 1 and 2, which are 683 and 829 Hz
    // on the P2 card.
    const QString mismatch = toneMismatch(output, {683, 829});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// A set whose audio file isn't there fails with the reason once nothing has
// come in for the copy limit, and renders once the file arrives.
void TestOpAtom::setMissingAnAudioFile()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    {
        // The engine's limits are read, changed in one value and handed back, so the others keep
        // their settings. Two seconds of quiet make the missing file count as missing soon enough
        // for a test.
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.copy.stalledQuietMs = 2000;
        fixture.window->engine->setLimits(limits);
    }
    fixture.window->prefs.setTexts("patchlist", {"video 3", "video 4"});
    QStringList files = p2Set();
    const QString missing = files.takeAt(3); // 0012K702.MXF, channel 3
    QVERIFY(copyFixtures(fixture.watch, files));
    watchUntilEnded(fixture, "0012K7");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(fixture.status("0012K7"), QStringLiteral("failed"));
    QCOMPARE(fixture.clip("0012K7")->failure,
        QStringLiteral(
            "the audio file of track A3 is missing (no file in the watch folder holds its file package %1)")
            .arg(umids["A23"]));
    QCOMPARE(outputsBelow(fixture.out), QStringList());
    // The three audio files that are there don't show up as rows of their own: they belong to the
    // failed picture.
    QCOMPARE(int(fixture.window->engine->clips().size()), 1);
    QCOMPARE(csvRows(fixture.out).value(0).value("Status"), QStringLiteral("failed"));

    // Nothing is pressed or reset here. The watch is still running and has to take up the failed
    // clip by itself when the file appears.
    QVERIFY(copyFixtures(fixture.watch, {missing}));
    QTRY_VERIFY_WITH_TIMEOUT(fixture.status("0012K7") == QLatin1String("done"), renderTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.recordSettled(), 30000);
    // Channel 3 is the file that came late, so its 977 Hz on the left shows that the second
    // attempt really used it.
    const QString mismatch = toneMismatch(fixture.out + QStringLiteral("/0012K7.mp4"), {977, 1123});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(csvRows(fixture.out).value(0).value("Status"), QStringLiteral("done"));
}

// The Avid picture beside the P2 card's audio files: neither takes the other's.
void TestOpAtom::audioOfOneSetNeverLinksToTheOther()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.copy.stalledQuietMs = 2000;
        fixture.window->engine->setLimits(limits);
    }
    // The five files look like a complete set by number and place, but the picture's material
    // package is M1 and that of the audio files M2.
    QVERIFY(copyFixtures(fixture.watch, QStringList{avidSet().at(0)} + p2Audio()));
    watchUntilEnded(fixture, "SC12_TK03_v1");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(fixture.status("SC12_TK03_v1"), QStringLiteral("failed"));
    // Only the start is compared, because the reason goes on with the UMID and with the second
    // missing track.
    QVERIFY(fixture.clip("SC12_TK03_v1")->failure.startsWith("the audio file of track A1 is missing"));
    // The audio files without their picture are failed rows of their own.
    for (int k = 0; k < 4; ++k) {
        const QString name = QStringLiteral("0012K70%1").arg(k);
        // The picture may fail before the audio files have waited long enough, so each row is
        // given its own time to get there.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(name), QStringLiteral("failed"), 30000);
        QCOMPARE(fixture.clip(name)->failure, opAtomAudioReason);
    }
    QCOMPARE(outputsBelow(fixture.out), QStringList());
}

// An empty `failure` means the clip has to end as done. Otherwise it is the start of the reason,
// which names the audio file although the clip is listed under its picture.
void TestOpAtom::setCheckedAgainstItsHashList_data()
{
    QTest::addColumn<QStringList>("wrong");
    QTest::addColumn<QString>("failure");
    QTest::newRow("every file matches") << QStringList{} << QString();
    QTest::newRow("an audio file differs")
        << QStringList{avidSet().at(2)} << "SC12_TK03_a2.mxf: the clip differs from its hash list";
}

// Every file of the set is checked against the offload's hash list.
void TestOpAtom::setCheckedAgainstItsHashList()
{
    QFETCH(QStringList, wrong);
    QFETCH(QString, failure);
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    QVERIFY(copyFixtures(fixture.watch, avidSet()));
    // Written after the copy, as it hashes the copied files, and before watching starts, so the
    // list is there when the set is checked.
    QVERIFY(writeOffloadList(fixture.watch, avidSet(), wrong));
    watchUntilEnded(fixture, "SC12_TK03_v1");
    if (QTest::currentTestFailed())
        return;
    if (failure.isEmpty()) {
        QVERIFY2(fixture.status("SC12_TK03_v1") == QLatin1String("done"),
            qPrintable(fixture.clip("SC12_TK03_v1")->failure));
        QCOMPARE(csvRows(fixture.out).value(0).value("Hash List"),
            QStringLiteral("matched xxh64 in ascmhl/0001_watch_2024-06-01_070000Z.mhl"));
    } else {
        QCOMPARE(fixture.status("SC12_TK03_v1"), QStringLiteral("failed"));
        QVERIFY2(fixture.clip("SC12_TK03_v1")->failure.startsWith(failure),
            qPrintable(fixture.clip("SC12_TK03_v1")->failure));
        QCOMPARE(outputsBelow(fixture.out), QStringList());
    }
}

// reelwright-watch --once on both sets: two clips, found, probed and done,
// and not a line about an audio file.
void TestOpAtom::serviceRendersBothSets()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString watch = dir.filePath("w");
    const QString out = dir.filePath("o");
    QVERIFY(QDir().mkpath(watch) && QDir().mkpath(out));
    QVERIFY(copyFixtures(watch, avidSet() + p2Set()));

    QProcessEnvironment env = isolatedProgramEnvironment(dir.filePath("home"), dir.filePath("runtime"));
    QVERIFY(!env.isEmpty());
    // Without a display or a Qt platform setting the service has to manage on its own, as it would
    // on a machine without a desktop.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // The folders of the tests' own FFmpeg and FFprobe come first, so the service finds the same
    // programs the tests measure with before any installed elsewhere.
    env.insert(
        "PATH", QFileInfo(ffmpeg).path() + QLatin1Char(':') + QFileInfo(ffprobe).path() + ":/usr/bin:/bin");
    QProcess process;
    process.setProcessEnvironment(env);
    // Left 2 and right 1 apply to both clips, so the tones expected below are exchanged: 541 and
    // 397 Hz for the Avid set, 829 and 683 for the P2 card.
    process.start(watchProgram,
        {"--watch", watch, "--output", out, "--preset", "H264 Mp4, Ultrafast", "--subfolders", "--left", "2",
            "--right", "1", "--once", "--json"});
    QVERIFY(process.waitForFinished(renderTimeoutMs));
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(process.exitCode() == 0, QByteArray(output + process.readAllStandardError()).constData());

    QMap<QString, QStringList> kinds;
    // With --json the service prints one object per line. The kinds are collected per clip in the
    // order they come, so the two clips may overlap in time without changing the result.
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const QString kind = event.value("event").toString();
        // These two are left out of the comparison. Any other event counts, and one that names an
        // audio file or no clip at all would add a key to the map and fail the test.
        if (kind == QLatin1String("idle") || kind == QLatin1String("rendering"))
            continue;
        kinds[event.value("clip").toString()].append(kind);
    }
    const QStringList once{"found", "probed", "done"};
    QCOMPARE(kinds, (QMap<QString, QStringList>{{"SC12_TK03_v1", once}, {"0012K7", once}}));
    QCOMPARE(outputsBelow(out), (QStringList{"0012K7.mp4", "SC12_TK03_v1.mp4"}));
    QString mismatch = toneMismatch(out + "/SC12_TK03_v1.mp4", {541, 397});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    mismatch = toneMismatch(out + "/0012K7.mp4", {829, 683});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(outputFacts(out + "/0012K7.mp4").timecode, QStringLiteral("16:04:12:00"));
}

// Brings its own main() with the application object the windows need. The moc output is included
// after it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestOpAtom)
#include "tst_opatom.moc"
