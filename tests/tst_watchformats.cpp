// Camera and broadcast forms through the window offscreen, with the real
// FFmpeg and FFprobe: D-10 (625 and 525 lines) cropped to its active picture,
// the XDCAM HD422 take, interlaced clips keeping their field order into every
// preset family, and a clip of one frame without audio. Each output is
// measured: frames, start timecode, picture size and aspect, field order, the
// rows at the top of the picture, and which tone is on which channel.
#include <cmath>

#include <QtTest>

#include "paths.h"
#include "record/ingestrecord.h"
#include "watchharness.h"

using namespace watchtest;

namespace {

const QString fixtureFolder = QStringLiteral(MXF_FIXTURE_DIR);

// What FFprobe reads of an output's picture.
struct PictureFacts
{
    int frames = -1;
    int width = 0;
    int height = 0;
    QString displayAspect{};
    QString fieldOrder{};
    QString timecode{};
    int audioChannels = 0;
    int sampleRate = 0;
};

PictureFacts pictureFacts(const QString &path)
{
    QProcess process;
    process.start(ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    process.waitForFinished(60000);
    const ReadResult answer = readProbeAnswer(process.readAllStandardOutput());
    PictureFacts facts;
    if (!answer.value || !answer.value->contains("streams"))
        return facts;
    const auto text = [](const OrderedJson &object, const char *key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                           : QString();
    };
    for (const OrderedJson &stream : (*answer.value)["streams"]) {
        const QString type = text(stream, "codec_type");
        if (type == QLatin1String("video") && facts.frames < 0) {
            facts.frames = text(stream, "nb_frames").toInt();
            facts.width = stream.value("width", 0);
            facts.height = stream.value("height", 0);
            facts.displayAspect = text(stream, "display_aspect_ratio");
            facts.fieldOrder = text(stream, "field_order");
            facts.timecode = text(stream.value("tags", OrderedJson::object()), "timecode");
        } else if (type == QLatin1String("audio")) {
            facts.audioChannels += stream.value("channels", 0);
            facts.sampleRate = text(stream, "sample_rate").toInt();
        }
    }
    return facts;
}

// The level in dBFS of the tone at `frequency` in `samples` (a Goertzel
// filter over a Hann window of the whole clip; a full-scale sine reads 0).
double toneLevel(const std::vector<float> &samples, double frequency, int sampleRate)
{
    const size_t n = samples.size();
    if (n < 2)
        return -200;
    const double w = 2 * M_PI * frequency / sampleRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    double windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        windowSum += window;
        const double s0 = samples[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / windowSum;
    return 20 * std::log10(std::max(amplitude, 1e-10));
}

// The output's audio as one list of samples per channel, at its own rate.
std::vector<std::vector<float>> channelsOf(const QString &path, int channels)
{
    QByteArray raw;
    if (runProgram(ffmpeg,
            {"-hide_banner", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "f32le", "-c:a",
                "pcm_f32le", "-"},
            &raw)
        != 0)
        return {};
    std::vector<std::vector<float>> split(size_t(std::max(channels, 0)));
    const auto *values = reinterpret_cast<const float *>(raw.constData());
    const size_t count = size_t(raw.size()) / sizeof(float);
    for (size_t i = 0; channels > 0 && i + size_t(channels) <= count; i += size_t(channels)) {
        for (int c = 0; c < channels; ++c)
            split[size_t(c)].push_back(values[i + size_t(c)]);
    }
    return split;
}

// The mean luma (8 bits, video range) of stored rows `first` to
// `first + rows - 1` of the first frame, away from the left and right edges.
// Through yuv444p, which keeps the range: "gray" would stretch it to full.
double rowLuma(const QString &path, int first, int rows)
{
    QByteArray raw;
    const QString crop = QStringLiteral("crop=iw/2:%1:iw/4:%2,format=yuv444p").arg(rows).arg(first);
    if (runProgram(ffmpeg,
            {"-hide_banner", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-frames:v", "1", "-vf",
                crop, "-f", "rawvideo", "-"},
            &raw)
            != 0
        || raw.size() < 3)
        return -1;
    const QByteArray luma = raw.left(raw.size() / 3);
    double sum = 0;
    for (const char byte : luma)
        sum += uchar(byte);
    return sum / luma.size();
}

// The tool tip over a cell of the clips table, "<none>" while the cell isn't there.
QString toolTipAt(const WatchFixture &fixture, int row, int column)
{
    const QTableWidgetItem *item = fixture.window->ui->tableWidget->item(row, column);
    return item ? item->toolTip() : QStringLiteral("<none>");
}

// The ingest record's entry for `clip` in the output folder, once written.
std::optional<IngestRecordEntry> recordEntryOf(const QString &out, const QString &clip)
{
    const std::optional<std::vector<IngestRecordEntry>> entries
        = readIngestCsv(readAll(out + QStringLiteral("/reelwright-ingest.csv")));
    if (entries) {
        for (const IngestRecordEntry &entry : *entries)
            if (entry.clipName == clip)
                return entry;
    }
    return std::nullopt;
}

// A small interlaced MXF in `fieldOrder` ("tt" or "bb"): five frames of
// 352x288 at 25, one mono tone.
bool makeInterlacedClip(const QString &path, const QString &fieldOrder)
{
    const bool top = fieldOrder == QLatin1String("tt");
    return runProgram(ffmpeg,
               {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=352x288:rate=25:duration=0.2", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=0.2", "-map", "0:v", "-map", "1:a", "-vf",
                   top ? "setfield=tff" : "setfield=bff", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p",
                   "-flags", "+ildct+ilme", "-top", top ? "1" : "0", "-b:v", "4M", "-c:a", "pcm_s24le",
                   "-timecode", "10:00:00:00", "-f", "mxf", path})
        == 0;
}

} // namespace

class TestWatchFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void broadcastFixtures_data();
    void broadcastFixtures();
    void fieldOrderKept_data();
    void fieldOrderKept();
    void singleFrameWithoutAudio_data();
    void singleFrameWithoutAudio();

private:
    // Renders the clip at `source` (copied into the watch folder as `name`)
    // through the window; its status when it has ended.
    QString renderThroughWindow(WatchFixture &fixture, const QString &source, const QString &name);

    QTemporaryDir m_home;
    std::unique_ptr<AppContext> m_context;
};

void TestWatchFormats::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(resourceFolder);
}

QString TestWatchFormats::renderThroughWindow(
    WatchFixture &fixture, const QString &source, const QString &name)
{
    const QString target = fixture.watch + QLatin1Char('/') + name;
    if (!QFile::copy(source, target))
        return QStringLiteral("<not copied>");
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString base = fileBaseName(name);
    // Finished files here: no need to wait a second a tick for copies.
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.tickMs = 100;
        limits.renderStartDelayMs = 50;
        fixture.window->engine->setLimits(limits);
    }
    fixture.press();
    const auto ended = [&] {
        const QString status = fixture.status(base);
        return status == QLatin1String("done") || status == QLatin1String("failed");
    };
    if (!QTest::qWaitFor(ended, renderTimeoutMs))
        return QStringLiteral("<not ended: %1>").arg(fixture.status(base));
    return fixture.status(base);
}

void TestWatchFormats::broadcastFixtures_data()
{
    QTest::addColumn<QString>("file"); // below the fixtures' folder
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("patch");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("tc");
    QTest::addColumn<QString>("size"); // of the output's picture
    QTest::addColumn<QString>("aspect"); // its display aspect
    QTest::addColumn<QString>("fieldOrder");
    QTest::addColumn<double>("topLuma"); // of its first rows: D-10's red band, not its white VBI
    QTest::addColumn<QList<double>>("tones"); // Left, Right
    QTest::addColumn<QList<double>>("absent"); // tones of the clip that must be on neither

    // clang-format off
    QTest::newRow("D-10 625, patch 1 2")
        << "d10-625/ARC0417.mxf" << "Prores Proxy" << QStringList{"video 1", "video 2"} << 10 << "09:59:59:20"
        << "720x576" << "16:9" << "tt" << 81.0 << QList<double>{1277, 1433} << QList<double>{1567, 1709};
    QTest::newRow("D-10 525 drop frame, patch 8 7")
        << "d10-525/ARC0522.mxf" << "Prores Proxy" << QStringList{"video 8", "video 7"} << 10 << "00:09:59;28"
        << "720x486" << "4:3" << "tt" << 81.0 << QList<double>{1381, 1229} << QList<double>{353, 509};
    QTest::newRow("D-10 625 into H.264")
        << "d10-625/ARC0417.mxf" << "H264 Mp4, Ultrafast" << QStringList{"video 1", "video 2"} << 10 << "09:59:59:20"
        << "720x576" << "16:9" << "tt" << 81.0 << QList<double>{1277, 1433} << QList<double>{1567, 1709};
    QTest::newRow("XDCAM HD422, patch 3 4")
        << "xdcam-hd422/C0088.MXF" << "H264 Mp4, Ultrafast" << QStringList{"video 3", "video 4"} << 25 << "11:11:11:11"
        << "1920x1080" << "16:9" << "tt" << -1.0 << QList<double>{2141, 2293} << QList<double>{1861, 2003};
    // clang-format on
}

void TestWatchFormats::broadcastFixtures()
{
    QFETCH(QString, file);
    QFETCH(QString, preset);
    QFETCH(QStringList, patch);
    QFETCH(int, frames);
    QFETCH(QString, tc);
    QFETCH(QString, size);
    QFETCH(QString, aspect);
    QFETCH(QString, fieldOrder);
    QFETCH(double, topLuma);
    QFETCH(QList<double>, tones);
    QFETCH(QList<double>, absent);

    const QString source = fixtureFolder + QLatin1Char('/') + file;
    if (!QFileInfo::exists(source))
        QSKIP(qPrintable(QStringLiteral("the MXF fixtures aren't there: ") + source));

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, preset));
    fixture.window->prefs.setTexts("patchlist", patch);
    const QString name = fileNameOf(file);
    const QString base = fileBaseName(file);
    const QString status = renderThroughWindow(fixture, source, name);
    QVERIFY2(status == QLatin1String("done"), qPrintable(fixture.clip(base)->failure));

    const QString output = fixture.out + QLatin1Char('/') + base
        + (preset.startsWith(QLatin1String("Prores")) ? ".mov" : ".mp4");
    const PictureFacts facts = pictureFacts(output);
    QCOMPARE(facts.frames, frames);
    QCOMPARE(facts.timecode, tc);
    QCOMPARE(QStringLiteral("%1x%2").arg(facts.width).arg(facts.height), size);
    QCOMPARE(facts.displayAspect, aspect);
    QCOMPARE(facts.fieldOrder, fieldOrder);
    QCOMPARE(facts.audioChannels, 2);

    if (topLuma >= 0) {
        // The first rows are the red band (Y 81), not the white VBI (235),
        // and the last ones the blue band (Y 41): the crop took the right rows.
        const double top = rowLuma(output, 0, 8);
        QVERIFY2(std::abs(top - topLuma) < 12, qPrintable(QString::number(top)));
        const double bottom = rowLuma(output, facts.height - 8, 8);
        QVERIFY2(std::abs(bottom - 41) < 12, qPrintable(QString::number(bottom)));
    }

    const std::vector<std::vector<float>> channels = channelsOf(output, 2);
    QCOMPARE(int(channels.size()), 2);
    for (int c = 0; c < 2; ++c) {
        // -18 dBFS in the source; AAC at 64k keeps it within a dB or two.
        const double level = toneLevel(channels[size_t(c)], tones.at(c), facts.sampleRate);
        QVERIFY2(std::abs(level + 18) < 2, qPrintable(QStringLiteral("channel %1: %2 dB").arg(c).arg(level)));
        QList<double> others = absent;
        others.append(tones.at(1 - c));
        for (const double other : others) {
            const double leak = toneLevel(channels[size_t(c)], other, facts.sampleRate);
            QVERIFY2(leak < -50,
                qPrintable(QStringLiteral("channel %1 carries %2 Hz at %3 dB").arg(c).arg(other).arg(leak)));
        }
    }

    // The record shows the active picture, and that no channel is silence.
    QTRY_VERIFY_WITH_TIMEOUT(recordEntryOf(fixture.out, base).has_value(), 30000);
    const IngestRecordEntry entry = *recordEntryOf(fixture.out, base);
    QCOMPARE(QStringLiteral("%1x%2").arg(entry.width).arg(entry.height), size);
    QCOMPARE(entry.fieldOrder, fieldOrder);
    QCOMPARE(entry.audioPatch,
        QStringLiteral("L=%1 R=%2").arg(patch.at(0).section(' ', 1), patch.at(1).section(' ', 1)));
    QTRY_COMPARE(toolTipAt(fixture, 0, 4), QString());
    QTRY_COMPARE(toolTipAt(fixture, 0, 0),
        QStringLiteral("Picture ") + size
            + (topLuma >= 0 ? QStringLiteral(
                   " (stored 720x%1; the %2 lines of vertical blanking above it are cropped)")
                                  .arg(size.endsWith(QLatin1String("576")) ? 608 : 512)
                                  .arg(size.endsWith(QLatin1String("576")) ? 32 : 26)
                            : QString()));
}

void TestWatchFormats::fieldOrderKept_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("fieldOrder");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("deinterlacedToo"); // rendered again deinterlaced: progressive

    // clang-format off
    QTest::newRow("ProRes, top first")       << "Prores Proxy"         << "tt" << ".mov" << true;
    QTest::newRow("ProRes, bottom first")    << "Prores HQ"            << "bb" << ".mov" << false;
    QTest::newRow("H.264 MP4, top first")    << "H264 Mp4, Ultrafast"  << "tt" << ".mp4" << false;
    QTest::newRow("H.264 MP4, bottom first") << "H264 Mp4, Ultrafast"  << "bb" << ".mp4" << true;
    QTest::newRow("H.264 MOV, bottom first") << "H264 easy search Mov" << "bb" << ".mov" << false;
    // clang-format on
}

void TestWatchFormats::fieldOrderKept()
{
    QFETCH(QString, preset);
    QFETCH(QString, fieldOrder);
    QFETCH(QString, extension);
    QFETCH(bool, deinterlacedToo);

    QTemporaryDir scratch;
    const QString source = scratch.filePath(QStringLiteral("source.mxf"));
    QVERIFY(makeInterlacedClip(source, fieldOrder));
    {
        WatchFixture fixture;
        QVERIFY(fixture.setUp(*m_context, preset));
        fixture.window->prefs.setTexts("patchlist", {"video 1", "Omit"});
        const QString status = renderThroughWindow(fixture, source, QStringLiteral("Fields.mxf"));
        QVERIFY2(
            status == QLatin1String("done"), qPrintable(fixture.clip(QStringLiteral("Fields"))->failure));
        const PictureFacts facts = pictureFacts(fixture.out + QStringLiteral("/Fields") + extension);
        QCOMPARE(facts.fieldOrder, fieldOrder);
        QCOMPARE(facts.frames, 5);
    }

    if (!deinterlacedToo)
        return;
    // Deinterlaced, the same clip comes out progressive.
    WatchFixture deinterlaced;
    QVERIFY(deinterlaced.setUp(*m_context, preset));
    deinterlaced.window->prefs.setTexts("patchlist", {"video 1", "Omit"});
    deinterlaced.window->prefs.set("deinterlace", true);
    QCOMPARE(renderThroughWindow(deinterlaced, source, QStringLiteral("Fields.mxf")), QStringLiteral("done"));
    QCOMPARE(pictureFacts(deinterlaced.out + QStringLiteral("/Fields") + extension).fieldOrder,
        QStringLiteral("progressive"));
}

void TestWatchFormats::singleFrameWithoutAudio_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("extension");

    QTest::newRow("mp4") << "H264 Mp4, Ultrafast"
                         << ".mp4";
    QTest::newRow("mov") << "Prores Proxy"
                         << ".mov";
}

// A test frame of one picture and no sound gets two channels of silence one
// frame long, and the row and the record say so.
void TestWatchFormats::singleFrameWithoutAudio()
{
    QFETCH(QString, preset);
    QFETCH(QString, extension);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, preset));
    const QString source = fixture.root.path() + QStringLiteral("/frame.mxf");
    QCOMPARE(runProgram(ffmpeg,
                 {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=320x180:rate=24", "-frames:v", "1", "-c:v", "mpeg2video", "-pix_fmt",
                     "yuv422p", "-timecode", "01:00:00:00", "-f", "mxf", source}),
        0);
    const QString status = renderThroughWindow(fixture, source, QStringLiteral("Frame.mxf"));
    QVERIFY2(status == QLatin1String("done"), qPrintable(fixture.clip(QStringLiteral("Frame"))->failure));

    const OutputFacts facts = outputFacts(fixture.out + QStringLiteral("/Frame") + extension);
    QCOMPARE(facts.frames, 1);
    QCOMPARE(facts.audioChannels, 2);
    // One frame at 24 is 41.7 ms; AAC's frames of 1024 samples at 32 kHz round it up to 64 ms.
    QVERIFY2(facts.audioSeconds > 0.04 && facts.audioSeconds < 0.07,
        qPrintable(QString::number(facts.audioSeconds)));

    const QString note = QStringLiteral("L and R are silence: the clip has no audio");
    QTRY_COMPARE(toolTipAt(fixture, 0, 4), note);
    QTRY_VERIFY_WITH_TIMEOUT(recordEntryOf(fixture.out, QStringLiteral("Frame")).has_value(), 30000);
    QCOMPARE(recordEntryOf(fixture.out, QStringLiteral("Frame"))->audioPatch,
        QStringLiteral("L=silence R=silence"));
}

QTEST_MAIN(TestWatchFormats)
#include "tst_watchformats.moc"
