#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

struct ShownBox
{
    QString title;
    QString text;
};

// Reads and closes every modal message box that opens while it lives, so a
// handler that calls QMessageBox::about or warning returns to the test.
class BoxCatcher : public QObject
{
public:
    BoxCatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxCatcher::poll);
        m_timer.start(10);
    }
    QList<ShownBox> boxes;

    // Each box caught, as "<title>: <text>".
    QStringList texts() const
    {
        QStringList shown;
        for (const ShownBox &box : boxes)
            shown.append(box.title + QStringLiteral(": ") + box.text);
        return shown;
    }

private:
    void poll()
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes.append({box->windowTitle(), box->text()});
            box->done(0);
        }
    }
    QTimer m_timer;
};
