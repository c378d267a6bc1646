#include "record/savefile.h"

#include <cerrno>
#include <cstring>

#include <QSaveFile>

#include "platform.h"

WriteResult saveFileAtomically(const QString &path, const QByteArray &bytes)
{
    const auto failure = [&path](const QString &why) {
        return WriteResult{QStringLiteral("cannot write %1: %2").arg(path, why)};
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failure(why);
    }
    // The bytes may still sit in Qt's buffer: a full disk shows when they go
    // out, and its reason is the file's error ("No space left on device").
    if (!file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failure(why);
    }
    // commit() syncs too, but says nothing when the sync fails; a record that
    // may not have reached the disk is a failure worth its reason, which the
    // system gives (a file system that allocates only now may be full too).
    errno = 0;
    if (!Platform::syncToStorage(file)) {
        const int error = errno;
        file.cancelWriting();
        return failure(error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                                  : QStringLiteral("the system refused to sync it to storage"));
    }
    if (!file.commit())
        return failure(file.errorString());
    return {};
}
