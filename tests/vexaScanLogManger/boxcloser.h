// Closes the message boxes a slot opens, from a timer that runs inside each
// box's own event loop, and remembers what they said.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

struct BoxCloser {
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };
    QList<Box> boxes;

    // Call before the action that opens the box.
    void arm()
    {
        QTimer::singleShot(20, &guard, [this] { closeBox(); });
    }

private:
    QObject guard; // ends the polling with the closer

    void closeBox()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            arm();
            return;
        }
        QMessageBox::StandardButtons buttons;
        for (QAbstractButton *button : box->buttons())
            buttons |= box->standardButton(button);
        boxes << Box{box->icon(), box->windowTitle(), box->text(), buttons};
        box->buttons().first()->click();
        arm(); // for a box that follows
    }
};
