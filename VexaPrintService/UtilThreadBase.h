// Base of the service's worker objects: a loop slot that runs once, a quit
// flag its waits look at, and the folder helper.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class UtilThreadBase : public QObject
{
    Q_OBJECT
public:
    explicit UtilThreadBase(QObject *parent = nullptr);

    // Sleeps ms milliseconds in 500 ms slices (the rest in one piece at the
    // end), looking at quit before each. True as soon as quit is seen, else
    // the value of quit after the last sleep.
    bool WaitForSleep(int ms);

    static bool MakePathExist(const QString &path);

protected:
    bool started = false;          // set by the first call of a loop slot
    std::atomic<bool> quit{false}; // set by SlotThreadQuit, from any thread
};
