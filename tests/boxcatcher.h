#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Reads and closes every modal message box that opens while it lives, as
// "<title>: <text>".
class BoxCatcher : public QObject
{
public:
    BoxCatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxCatcher::poll);
        m_timer.start(10);
    }
    QStringList texts;

private:
    void poll()
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            texts.append(box->windowTitle() + QStringLiteral(": ") + box->text());
            box->done(0);
        }
    }
    QTimer m_timer;
};
