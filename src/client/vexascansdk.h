// Scanner session over the maker's SANE backend, loaded by path at run time.
#pragma once

#include <QString>
#include <QThread>

#include <sane/sane.h>

#include <cstdint>
#include <string>
#include <vector>

// Scan parameters the main window hands to the session, by value.
struct tagSettingInfo {
    uint32_t xStart = 0; // scan area, millimetres on the bed
    uint32_t yStart = 0;
    uint32_t xEnd = 0;
    uint32_t yEnd = 0;
    uint32_t resolution = 0;   // dots per inch
    uint8_t colorMode = 2;     // 0 "BINARY", 1 "GRAY", other "COLOR"
    uint8_t feederEnabled = 0; // 0 "Flatbed", 1 "Automatic Document Feeder", other "Auto Select"
    int32_t option5 = 3;
    int32_t option6 = 3;
};

// The application's only access to scanners. Every operation but run() is
// called on the GUI thread; run() is the job's read thread, started by the
// caller with start() after StartScan() returned 0. It writes each page to
// the raw RGB file fileBase + "_<index>.rgb" (index from 0 per job) and
// reports through the four signals, queued to the GUI thread, the job-end
// signal always last. One session exists at a time: the backend's entry
// points are process-wide. Results are SANE status numbers.
class VexaScanSDK : public QThread
{
    Q_OBJECT

public:
    static constexpr const char *DefaultLibraryPath = "/usr/local/vexa/lib/sane-vexa.so";

    explicit VexaScanSDK(QObject *parent = nullptr,
                         const QString &libraryPath = QString::fromLatin1(DefaultLibraryPath));
    // Unloads the backend; the caller has cancelled, closed the device and
    // waited for the thread before.
    ~VexaScanSDK() override;

    // Loads the library and initialises the backend; 9 when the library or
    // one of its entry points is missing.
    int InitContext();
    // Appends the backend's devices; the strings stay the backend's and are
    // valid until its next enumeration.
    int GetAllDevice(std::vector<SANE_Device> &devices);
    // Opens the named device; the previous one must have been closed.
    int OpenDev(SANE_Device device);
    bool IsDevHasADF();
    void CloseDev();
    // Sets the ten options and starts the backend's job; the caller then
    // starts the thread. `base` names the page files.
    int StartScan(tagSettingInfo info, std::string base);
    // Asks the backend to end the job; waits for a read under way.
    void CancelScan();

signals:
    void sigErrCallBack(int errCode);
    void sigPageCompleteBack(QString fileName, int width, int height);
    void sigPageProgressBack(int progress);
    void sigJobCompleteBack();
    // A page file could not be created or written whole: its name and the
    // system's error number. Sent just before sigErrCallBack (11 or 9), so
    // the receiver can name the cause rather than the scanner.
    void sigPageFileErrBack(QString fileName, int error);

protected:
    void run() override;

private:
    bool loaded() const { return libHandle != nullptr; }

    const SANE_Device **deviceList = nullptr;
    SANE_Handle handle = nullptr;
    std::string fileBase;
    void *libHandle = nullptr;
    QString libraryPath;
};
