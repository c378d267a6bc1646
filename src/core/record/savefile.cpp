#include "record/savefile.h"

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
    // commit() syncs too, but says nothing when the sync fails; a record that
    // may not have reached the disk is a failure worth its reason.
    if (!Platform::syncToStorage(file)) {
        file.cancelWriting();
        return failure(QStringLiteral("the system refused to sync it to storage"));
    }
    if (!file.commit())
        return failure(file.errorString());
    return {};
}
