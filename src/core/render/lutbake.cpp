/*
 * Bakes a look into the text of a .cube file by running a lattice of colours through the colour
 * library, and puts the cubes of a list of outputs on disk. bakeOutputLooks() words the first
 * refusal of bakeEachOutputLook(), which gets its bakes through rememberedBake() and names each
 * cube by the hash of its bytes. Work is shared at two levels: a list within one call, and a memo
 * for the process that also compares the LUT file's bytes. One mutex guards the memo, another the
 * library's cache.
 */
#include "render/lutbake.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include <OpenColorIO/OpenColorIO.h>
#include <xxhash.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "render/deliverables.h"

namespace OCIO = OCIO_NAMESPACE;

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The library's cache of read files is keyed by path alone: a LUT replaced
// under the same name would bake as the old one. Each bake reads afresh.
std::mutex bakeMutex;

// The order in the group is the order of the grade: the CDL, then the LUT. A built-in look takes
// three steps, camera log to ACES, ACES to the SDR output in XYZ, and XYZ to a Rec.709 display,
// each fed by the one before.
OCIO::GroupTransformRcPtr lookTransform(const Look &look, const QString &path)
{
    OCIO::GroupTransformRcPtr group = OCIO::GroupTransform::Create();
    if (look.cdl) {
        OCIO::CDLTransformRcPtr cdl = OCIO::CDLTransform::Create();
        // This style clamps to 0 to 1 as the ASC standard has it; the library's no-clamp style
        // would let values above 1 into the LUT.
        cdl->setStyle(OCIO::CDL_ASC);
        cdl->setSlope(look.cdl->slope.data());
        cdl->setOffset(look.cdl->offset.data());
        cdl->setPower(look.cdl->power.data());
        cdl->setSat(look.cdl->sat);
        group->appendTransform(cdl);
    }
    if (look.kind == LookKind::File) {
        OCIO::FileTransformRcPtr file = OCIO::FileTransform::Create();
        file->setSrc(path.toLocal8Bit().constData());
        file->setInterpolation(OCIO::INTERP_BEST);
        file->setDirection(OCIO::TRANSFORM_DIR_FORWARD);
        group->appendTransform(file);
    } else if (look.kind == LookKind::Builtin) {
        for (const QByteArray &style :
            {look.builtin.toUtf8(), QByteArray("ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO_1.0"),
                QByteArray("DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709")}) {
            OCIO::BuiltinTransformRcPtr builtin = OCIO::BuiltinTransform::Create();
            builtin->setStyle(style.constData());
            group->appendTransform(builtin);
        }
    }
    return group;
}

// The bakes made so far in this process, by the look and the bytes of its
// LUT file: every clip's start bakes its set's looks, and a 65-point bake
// takes the best part of a CPU-second. A file replaced under its name has
// other bytes, and bakes anew.
struct BakeMemo
{
    Look look{};
    QString path{};
    quint64 fileHash = 0;
    LutBake bake{};
};
// Apart from bakeMutex, so that a look in the memo is found without waiting for another bake.
std::mutex memoMutex;
std::vector<BakeMemo> memo;
constexpr size_t memoSize = 6; // of about 7 MB each

// The xxh64 of the file at `path`; none when it can't be read.
std::optional<quint64> fileBytesHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    XXH64_state_t *state = XXH64_createState();
    XXH64_reset(state, 0);
    while (!file.atEnd()) {
        const QByteArray piece = file.read(1 << 20);
        // Without this test a failed read could pass off the hash of the bytes read so far as the
        // file's.
        if (piece.isEmpty() && file.error() != QFileDevice::NoError) {
            XXH64_freeState(state);
            return std::nullopt;
        }
        XXH64_update(state, piece.constData(), size_t(piece.size()));
    }
    const quint64 hash = XXH64_digest(state);
    XXH64_freeState(state);
    return hash;
}

// bakeLookCube() at the default size, or the same bake made before of the
// same look and LUT file bytes.
LutBake rememberedBake(const Look &look, const QString &lutFolder)
{
    Look key = look;
    key.atSource = false;
    const QString path = look.kind == LookKind::File ? lookFilePath(look, lutFolder) : QString();
    // A look without a file gets 0, so it can be remembered too. No hash means the file can't be
    // read: the memo is then passed over and bakeLookCube() has to find the reason.
    const std::optional<quint64> before = path.isEmpty() ? std::optional<quint64>(0) : fileBytesHash(path);
    if (before) {
        const std::lock_guard<std::mutex> lock(memoMutex);
        for (const BakeMemo &entry : memo)
            if (entry.look == key && entry.path == path && entry.fileHash == *before)
                return entry.bake;
    }
    const LutBake bake = bakeLookCube(look, lutFolder);
    // Kept only when the file read is the one hashed before and after.
    const std::optional<quint64> after = path.isEmpty() ? std::optional<quint64>(0) : fileBytesHash(path);
    // Refusals aren't kept, so the next call tries again. A full memo drops the entry stored
    // first, however lately it was used.
    if (bake.ok() && before && after && *before == *after) {
        const std::lock_guard<std::mutex> lock(memoMutex);
        if (memo.size() >= memoSize)
            memo.erase(memo.begin());
        memo.push_back({key, path, *before, bake});
    }
    return bake;
}

} // namespace

// "../luts/A.cube" with the folder "/sets/show" gives "/sets/luts/A.cube". The memo compares these
// paths as text, so different spellings are brought to one form.
QString lookFilePath(const Look &look, const QString &lutFolder)
{
    if (look.file.isEmpty())
        return {};
    if (QFileInfo(look.file).isAbsolute())
        return QDir::cleanPath(look.file);
    return QDir::cleanPath(QDir(lutFolder).absoluteFilePath(look.file));
}

LutBake bakeLookCube(const Look &look, const QString &lutFolder, int points)
{
    LutBake bake;
    // Comes before the test of grades(), which is false for a "camera" look without a CDL and
    // would give the wrong reason.
    if (look.kind == LookKind::Camera) {
        bake.refusal = QStringLiteral("The look \"camera\" is chosen by the camera rules before it is baked");
        return bake;
    }
    if (!look.grades()) {
        bake.refusal = QStringLiteral("The look \"none\" has nothing to bake");
        return bake;
    }
    // The lattice below divides by points - 1, so one point would divide by 0.
    if (points < 2 || points > 256) {
        bake.refusal = QStringLiteral("A cube of %1 points can't be baked").arg(points);
        return bake;
    }
    const QString path = lookFilePath(look, lutFolder);
    if (look.kind == LookKind::File) {
        const QFileInfo info(path);
        if (!info.exists()) {
            bake.refusal = QStringLiteral("The LUT file %1 doesn't exist").arg(quoted(path));
            return bake;
        }
        if (!info.isFile() || !info.isReadable()) {
            bake.refusal = QStringLiteral("The LUT file %1 can't be read").arg(quoted(path));
            return bake;
        }
    }

    // The cast comes first so that the whole product is worked out in size_t; 65 points make
    // 274625 colours.
    const size_t count = size_t(points) * points * points;
    std::vector<float> pixels(count * 3);
    // The .cube order: red changes fastest, then green, then blue.
    size_t i = 0;
    // With 65 points a step is 1/64: index 32 gives 0.5 and index 64 gives 1.
    for (int b = 0; b < points; ++b) {
        for (int g = 0; g < points; ++g) {
            for (int r = 0; r < points; ++r) {
                pixels[i++] = float(r) / float(points - 1);
                pixels[i++] = float(g) / float(points - 1);
                pixels[i++] = float(b) / float(points - 1);
            }
        }
    }
    try {
        // Held from the clearing of the cache to the end of the bake, so that no other bake here
        // fills or clears it in between. An exception releases it too, as it lives inside the try.
        const std::lock_guard<std::mutex> lock(bakeMutex);
        OCIO::ClearAllCaches();
        const OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
        const OCIO::ConstProcessorRcPtr processor = config->getProcessor(lookTransform(look, path));
        const OCIO::ConstCPUProcessorRcPtr cpu = processor->getDefaultCPUProcessor();
        // Describes the lattice as an image one row high; apply() writes the graded colours back
        // over `pixels`.
        OCIO::PackedImageDesc image(pixels.data(), long(count), 1, 3);
        cpu->apply(image);
    } catch (const OCIO::Exception &error) {
        bake.refusal = look.kind == LookKind::File
            ? QStringLiteral("The LUT file %1 can't be read: %2")
                  .arg(quoted(path), QString::fromUtf8(error.what()))
            : QStringLiteral("The look %1 can't be baked: %2")
                  .arg(quoted(lookName(look)), QString::fromUtf8(error.what()));
        return bake;
    }

    QByteArray cube;
    // Three numbers like "0.500000" of 8 characters, two blanks and a line break make 27 bytes a
    // line; the 64 are for the header.
    cube.reserve(int(count * 27 + 64));
    cube += "# Baked by Reelwright\nLUT_3D_SIZE " + QByteArray::number(points) + "\n";
    char line[96];
    for (size_t p = 0; p < count; ++p) {
        float rgb[3];
        for (int c = 0; c < 3; ++c) {
            const float value = pixels[p * 3 + c];
            // Has to come before the clamp, which would let a NaN through and turn an infinity
            // into 0 or 1.
            if (!std::isfinite(value)) {
                bake.refusal = QStringLiteral("The look %1 gives a value that is not a number")
                                   .arg(quoted(lookName(look)));
                return bake;
            }
            rgb[c] = std::clamp(value, 0.0f, 1.0f);
        }
        const int length = std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", rgb[0], rgb[1], rgb[2]);
        cube.append(line, length);
    }
    bake.cube = cube;
    bake.hash = QStringLiteral("%1").arg(
        qulonglong(XXH64(cube.constData(), size_t(cube.size()), 0)), 16, 16, QLatin1Char('0'));
    return bake;
}

QString bakedCubeName(const QString &hash)
{
    return QStringLiteral("look-") + hash + QStringLiteral(".cube");
}

// The result runs parallel to `outputs`, and a refusal stops its own output only. Path and hash
// are empty both for a refused look and for one that doesn't grade, so the refusals are needed to
// tell them apart.
std::vector<QString> bakeEachOutputLook(
    std::vector<DeliverableOutput> &outputs, const QString &workFolder, const QString &lutFolder)
{
    std::vector<QString> refusals(outputs.size());
    // What each look came to in this call: a set's deliverables often share one.
    std::vector<std::pair<Look, std::pair<QString, QString>>> done; // look: cube path, hash or refusal
    for (size_t k = 0; k < outputs.size(); ++k) {
        DeliverableOutput &output = outputs[k];
        output.lookCube.clear();
        output.lookHash.clear();
        output.lookName = lookName(output.look);
        if (!output.look.grades())
            continue;
        Look key = output.look;
        key.atSource = false; // where it grades changes nothing in the cube
        const auto before = std::find_if(
            done.begin(), done.end(), [&key](const auto &entry) { return entry.first == key; });
        if (before != done.end()) {
            // An empty path marks a look refused earlier in this call; its reason is given again
            // without another bake.
            if (before->second.first.isEmpty()) {
                refusals[k] = before->second.second;
            } else {
                output.lookCube = before->second.first;
                output.lookHash = before->second.second;
            }
            continue;
        }
        // The first letter is lowered so that the reason can follow other words, and
        // bakeOutputLooks() raises it again. at(0) needs a reason that isn't empty.
        const auto refuse = [&](const QString &refusal) {
            QString reason = refusal;
            reason[0] = reason.at(0).toLower();
            refusals[k] = reason;
            done.push_back({key, {QString(), reason}});
        };
        const LutBake bake = rememberedBake(output.look, lutFolder);
        if (!bake.ok()) {
            refuse(bake.refusal);
            continue;
        }
        if (!QDir().mkpath(workFolder)) {
            refuse(QStringLiteral("the folder %1 can't be made").arg(quoted(workFolder)));
            continue;
        }
        const QString path = QDir(workFolder).filePath(bakedCubeName(bake.hash));
        // Named by its content: a cube already there holding these bytes is
        // this one (another clip's start baked it), and stays untouched.
        QFile there(path);
        // The sizes are compared first, so a file of another length isn't read. A missing file has
        // size 0, which no cube has.
        const bool same = there.size() == bake.cube.size() && there.open(QIODevice::ReadOnly)
            && there.readAll() == bake.cube;
        there.close();
        if (!same) {
            // Writes to a temporary file and renames it at commit(), so a reader of `path` doesn't
            // meet half a cube.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bake.cube) != bake.cube.size()
                || !file.commit()) {
                refuse(QStringLiteral("the look's cube %1 can't be written: %2")
                           .arg(quoted(path), file.errorString()));
                continue;
            }
        }
        output.lookCube = path;
        output.lookHash = bake.hash;
        done.push_back({key, {path, bake.hash}});
    }
    return refusals;
}

// Every output is worked through before the first refusal is returned, so those after a refused
// one still get their cubes. An empty result means none was refused.
QString bakeOutputLooks(
    std::vector<DeliverableOutput> &outputs, const QString &workFolder, const QString &lutFolder)
{
    const std::vector<QString> refusals = bakeEachOutputLook(outputs, workFolder, lutFolder);
    for (size_t k = 0; k < outputs.size(); ++k) {
        if (refusals[k].isEmpty())
            continue;
        QString reason = refusals[k];
        reason[0] = reason.at(0).toUpper();
        return QStringLiteral("The deliverable ") + quoted(outputs[k].id) + QStringLiteral(": ") + reason;
    }
    return {};
}
