/*
 * Takes this program's pid at construction, because after the fork the child would read its own.
 */
#include "childprocess.h"

#include <QCoreApplication>

#include "platform.h"

ChildProcess::ChildProcess(QObject *parent)
    : QProcess(parent)
    , m_parentPid(QCoreApplication::applicationPid())
{
}

void ChildProcess::setupChildProcess()
{
    Platform::endWithParent(m_parentPid);
}
