// Hashing a whole file with xxh64 as the program does it (hashFile, the
// function the render's checks will call): prints "<xxh64>  <path>" as
// xxh64sum does, so the script can time both programs the same way and check
// they agree.
//   bench_filehash <file>
#include <cstdio>

#include <QString>

#include "record/filehash.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_filehash <file>\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const FileHashResult result = hashFile(path);
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
        return 1;
    }
    std::printf("%s  %s\n", qPrintable(result.hashes.front().text), argv[1]);
    return 0;
}
