#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

#include "render/looks.h"

struct DeliverableOutput;

// Every look reaches FFmpeg as one 65-point .cube baked here with the colour
// library (OpenColorIO): FFmpeg's own LUT readers are not trusted with other
// formats (its .3dl reader takes any file for 17 points), and a built-in
// camera transform or a CDL has no file at all.

// The points per side of a baked cube.
constexpr int bakedCubePoints = 65;

// The file a look of `look.file` reads: absolute as given, else in
// `lutFolder` (the folder of the set file that names it).
QString lookFilePath(const Look &look, const QString &lutFolder);

struct LutBake
{
    QByteArray cube{}; // the .cube file's bytes
    QString hash{}; // xxh64 of `cube`, 16 lower-case hex digits
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};

// `look` (File, Builtin, or a CDL alone; its CDL first) baked into a cube of
// `points` per side over RGB 0..1, values clamped to 0..1. Reads the LUT
// file. Refused with the reason: a look of kind None without a CDL or of
// kind Camera (resolved per clip first), a file missing or one the colour
// library can't read, a bake that fails or gives a value that is not a
// number.
LutBake bakeLookCube(const Look &look, const QString &lutFolder, int points = bakedCubePoints);

// The name of the baked cube of `hash` in the work folder: "look-<hash>.cube".
QString bakedCubeName(const QString &hash);

// Bakes the look of every output of `outputs` that grades into
// `workFolder` (made when missing) and sets its `lookCube`, `lookHash` and
// `lookName`; outputs without a look get none. Refused, naming the
// deliverable, when a bake is refused or its cube can't be written: no
// output may render without its look.
QString bakeOutputLooks(
    std::vector<DeliverableOutput> &outputs, const QString &workFolder, const QString &lutFolder);

// The same for each output on its own: what became of each output of
// `outputs`, in their order, an empty text for one baked (or without a look),
// else why not ("the LUT file ... doesn't exist": the caller names the
// deliverable); an output refused keeps no cube, and the others are baked
// all the same. Outputs of the same look share one bake, and a bake is
// remembered for the next call of the same look and LUT file bytes (a file
// replaced under its name bakes anew). A cube already in `workFolder` under
// its name (named by its content) is left as it is when it holds those very
// bytes.
std::vector<QString> bakeEachOutputLook(
    std::vector<DeliverableOutput> &outputs, const QString &workFolder, const QString &lutFolder);
