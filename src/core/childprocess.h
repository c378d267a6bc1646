#pragma once

#include <QProcess>

// A QProcess whose program the kernel ends when this program ends, however it
// ends (Platform::endWithParent): a render's FFmpeg must not write on into a
// temporary nobody will check, for minutes, after the program was killed.
class ChildProcess : public QProcess
{
    Q_OBJECT

public:
    explicit ChildProcess(QObject *parent = nullptr);

protected:
    // Runs in the child, between fork and exec.
    void setupChildProcess() override;

private:
    qint64 m_parentPid = 0;
};
