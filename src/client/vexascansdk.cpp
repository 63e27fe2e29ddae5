/*
 * Loads a scanner backend at run time, drives it through SANE calls and writes the pages it
 * delivers to files. InitContext() comes first, OpenDev() then sets the handle, and StartScan()
 * sends the settings and starts the backend before the thread's run() fetches the data. run() cuts
 * one stream of blocks into page files, reports progress, finished pages and errors by signals,
 * and ends with sigJobCompleteBack. The entry points and the mutex are shared by the whole
 * process, while the handle belongs to the object.
 */
#include "vexascansdk.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include "safefile.h"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// A page file is made new, readable by the user alone, so no one else can
// have opened or linked it before. A leftover of the user's own from an
// earlier job (one that could not be removed) is emptied and used again.
FILE *openPageFile(const char *name)
{
    int fd = safefile::createNew(name, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = safefile::openOwn(name, O_WRONLY | O_TRUNC, 0600);
    if (fd < 0)
        return nullptr;
    // On success the FILE owns fd, and fclose() closes both; on failure fd is still open and has
    // to be closed here.
    FILE *file = ::fdopen(fd, "wb");
    if (!file)
        ::close(fd);
    return file;
}

// The backend's entry points, resolved from the loaded library.
decltype(&::sane_init) sane_vexa_init = nullptr;
decltype(&::sane_get_devices) sane_vexa_get_devices = nullptr;
decltype(&::sane_open) sane_vexa_open = nullptr;
decltype(&::sane_get_option_descriptor) sane_vexa_get_option_descriptor = nullptr;
decltype(&::sane_control_option) sane_vexa_control_option = nullptr;
decltype(&::sane_get_parameters) sane_vexa_get_parameters = nullptr;
decltype(&::sane_start) sane_vexa_start = nullptr;
decltype(&::sane_read) sane_vexa_read = nullptr;
decltype(&::sane_set_io_mode) sane_vexa_set_io_mode = nullptr;
decltype(&::sane_get_select_fd) sane_vexa_get_select_fd = nullptr;
decltype(&::sane_cancel) sane_vexa_cancel = nullptr;
decltype(&::sane_close) sane_vexa_close = nullptr;
decltype(&::sane_exit) sane_vexa_exit = nullptr;

// Serialises the calls into the backend that may not overlap; parameter and
// page-status queries, init and exit run without it.
QMutex g_mutex;

constexpr int OptionMode = 3;
constexpr int OptionPrepare = 1000;
constexpr int OptionSource = 13;
constexpr int OptionResolution = 4;
constexpr int Option5 = 5;
constexpr int Option6 = 6;
constexpr int OptionLeft = 8;
constexpr int OptionTop = 9;
constexpr int OptionRight = 10;
constexpr int OptionBottom = 11;
constexpr int OptionPageStatus = 1001;
constexpr int OptionFeeder = 1002;
// Answer to OptionPageStatus that makes run() finish the current page and put the block just read
// into a new file.
constexpr SANE_Int PageStartMark = 9;
// Bytes asked for in one read, 524288, and the highest length accepted back from the backend.
constexpr SANE_Int BlockSize = 0x80000;
// Calls of fwrite for one block, the first included, before a short count is taken as a failure.
constexpr int WriteAttempts = 11;

void trace(const char *operation)
{
    std::printf("[ScanSDK] -----%s-----\n", operation);
    std::fflush(stdout);
}

// dlsym() may return null for a symbol that exists, so failure is judged by dlerror() alone. The
// first dlerror() clears an older message that would otherwise be taken for this lookup's.
template <typename Fn> bool resolve(void *library, const char *name, Fn *out)
{
    dlerror();
    void *symbol = dlsym(library, name);
    if (const char *error = dlerror()) {
        std::fprintf(stderr, "dlsym:%s\n", error);
        return false;
    }
    *out = reinterpret_cast<Fn>(symbol);
    return true;
}

} // namespace

VexaScanSDK::VexaScanSDK(QObject *parent, const QString &libraryPath)
    : QThread(parent), libraryPath(libraryPath)
{
}

VexaScanSDK::~VexaScanSDK()
{
    trace("~VexaScanSDK");
    if (!loaded())
        return;
    // Has to run before dlclose(), which may unmap the code this pointer leads to.
    sane_vexa_exit();
    dlclose(libHandle);
    libHandle = nullptr;
    sane_vexa_init = nullptr;
    sane_vexa_get_devices = nullptr;
    sane_vexa_open = nullptr;
    sane_vexa_get_option_descriptor = nullptr;
    sane_vexa_control_option = nullptr;
    sane_vexa_get_parameters = nullptr;
    sane_vexa_start = nullptr;
    sane_vexa_read = nullptr;
    sane_vexa_set_io_mode = nullptr;
    sane_vexa_get_select_fd = nullptr;
    sane_vexa_cancel = nullptr;
    sane_vexa_close = nullptr;
    sane_vexa_exit = nullptr;
}

int VexaScanSDK::InitContext()
{
    if (loaded())
        return SANE_STATUS_GOOD;
    // RTLD_NOW binds the library's functions here, so an unresolved one fails the load rather than
    // a call in the middle of a scan.
    void *library = dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "dlopen err\n");
        return SANE_STATUS_IO_ERROR;
    }

    // Resolved into locals first: a library that lacks an entry point leaves
    // the session unloaded and the process-wide pointers untouched.
    decltype(sane_vexa_init) init;
    decltype(sane_vexa_get_devices) getDevices;
    decltype(sane_vexa_open) open;
    decltype(sane_vexa_get_option_descriptor) getOptionDescriptor;
    decltype(sane_vexa_control_option) controlOption;
    decltype(sane_vexa_get_parameters) getParameters;
    decltype(sane_vexa_start) start;
    decltype(sane_vexa_read) read;
    decltype(sane_vexa_set_io_mode) setIoMode;
    decltype(sane_vexa_get_select_fd) getSelectFd;
    decltype(sane_vexa_cancel) cancel;
    decltype(sane_vexa_close) close;
    decltype(sane_vexa_exit) exit;
    // The chain stops at the first name that is missing and leaves the later locals unset, so they
    // may be copied only when complete is true.
    const bool complete =
        resolve(library, "sane_vexa_init", &init) &&
        resolve(library, "sane_vexa_get_devices", &getDevices) &&
        resolve(library, "sane_vexa_open", &open) &&
        resolve(library, "sane_vexa_get_option_descriptor", &getOptionDescriptor) &&
        resolve(library, "sane_vexa_control_option", &controlOption) &&
        resolve(library, "sane_vexa_get_parameters", &getParameters) &&
        resolve(library, "sane_vexa_start", &start) && resolve(library, "sane_vexa_read", &read) &&
        resolve(library, "sane_vexa_set_io_mode", &setIoMode) &&
        resolve(library, "sane_vexa_get_select_fd", &getSelectFd) &&
        resolve(library, "sane_vexa_cancel", &cancel) &&
        resolve(library, "sane_vexa_close", &close) && resolve(library, "sane_vexa_exit", &exit);
    if (!complete) {
        dlclose(library);
        return SANE_STATUS_IO_ERROR;
    }
    sane_vexa_init = init;
    sane_vexa_get_devices = getDevices;
    sane_vexa_open = open;
    sane_vexa_get_option_descriptor = getOptionDescriptor;
    sane_vexa_control_option = controlOption;
    sane_vexa_get_parameters = getParameters;
    sane_vexa_start = start;
    sane_vexa_read = read;
    sane_vexa_set_io_mode = setIoMode;
    sane_vexa_get_select_fd = getSelectFd;
    sane_vexa_cancel = cancel;
    sane_vexa_close = close;
    sane_vexa_exit = exit;
    libHandle = library;

    trace("InitContext");
    SANE_Int version = 0;
    return sane_vexa_init(&version, nullptr);
}

// Appends to devices without clearing it. The copies are shallow: their strings stay the backend's
// and, by the SANE standard, last only until the next device query or exit.
int VexaScanSDK::GetAllDevice(std::vector<SANE_Device> &devices)
{
    trace("GetAllDevice");
    if (!loaded())
        return SANE_STATUS_IO_ERROR;
    QMutexLocker hold(&g_mutex);
    const SANE_Status status = sane_vexa_get_devices(&deviceList, SANE_FALSE);
    if (status == SANE_STATUS_GOOD && deviceList) {
        for (const SANE_Device **entry = deviceList; *entry; ++entry)
            devices.push_back(**entry);
    }
    return status;
}

int VexaScanSDK::OpenDev(SANE_Device device)
{
    trace("OpenDev");
    if (!loaded())
        return SANE_STATUS_IO_ERROR;
    QMutexLocker hold(&g_mutex);
    if (!device.name) {
        std::printf("[ScanSDK] devname inval\n");
        std::fflush(stdout);
        return SANE_STATUS_INVAL;
    }
    std::printf("[ScanSDK] open dev:%s\n", device.name);
    std::fflush(stdout);
    // Opened into a local, so a failed open leaves handle as it was.
    SANE_Handle opened = nullptr;
    const SANE_Status status = sane_vexa_open(device.name, &opened);
    std::printf("[ScanSDK] open result:%s\n", sane_strstatus(status));
    std::fflush(stdout);
    if (status == SANE_STATUS_GOOD)
        handle = opened;
    return status;
}

bool VexaScanSDK::IsDevHasADF()
{
    QMutexLocker hold(&g_mutex);
    if (!handle)
        return false;
    // Starts at 0, so a query that writes nothing counts as no feeder.
    SANE_Int info = 0;
    sane_vexa_control_option(handle, OptionFeeder, SANE_ACTION_GET_VALUE, nullptr, &info);
    return info == 1;
}

void VexaScanSDK::CloseDev()
{
    trace("CloseDev");
    QMutexLocker hold(&g_mutex);
    if (!handle)
        return;
    sane_vexa_close(handle);
    // Cleared so that a second CloseDev() or a later StartScan() returns early instead of using a
    // closed handle.
    handle = nullptr;
}

int VexaScanSDK::StartScan(tagSettingInfo info, std::string base)
{
    trace("StartScan");
    if (!handle)
        return SANE_STATUS_INVAL;
    fileBase = std::move(base);

    // Writable copies: the backend's option interface takes non-const values.
    char mode[8];
    // A colorMode other than 0 or 1 gives COLOR. BINARY, the longest name, takes 7 of the 8 bytes
    // with its zero.
    std::snprintf(mode, sizeof mode, "%s",
                  info.colorMode == 0   ? "BINARY"
                  : info.colorMode == 1 ? "GRAY"
                                        : "COLOR");
    char source[32];
    std::snprintf(source, sizeof source, "%s",
                  info.feederEnabled == 0   ? "Flatbed"
                  : info.feederEnabled == 1 ? "Automatic Document Feeder"
                                            : "Auto Select");
    // Sent from top to bottom. The pointers lead to this call's own buffers and its copy of info,
    // so a value the backend adjusts does not reach the caller's settings.
    const struct {
        int option;
        void *value;
    } settings[] = {
        {OptionMode, mode},         {OptionPrepare, nullptr},
        {OptionSource, source},     {OptionResolution, &info.resolution},
        {Option5, &info.option5},   {Option6, &info.option6},
        {OptionLeft, &info.xStart}, {OptionTop, &info.yStart},
        {OptionRight, &info.xEnd},  {OptionBottom, &info.yEnd},
    };

    // Held from the first option to the start, so no other locked call comes between them. The
    // first option refused ends the sequence, and its status is returned without starting the
    // scan.
    QMutexLocker hold(&g_mutex);
    for (const auto &setting : settings) {
        SANE_Int ignored = 0;
        const SANE_Status status = sane_vexa_control_option(
            handle, setting.option, SANE_ACTION_SET_VALUE, setting.value, &ignored);
        if (status != SANE_STATUS_GOOD)
            return status;
    }
    return sane_vexa_start(handle);
}

void VexaScanSDK::CancelScan()
{
    trace("CancelScan");
    if (!handle)
        return;
    // Waits for a read in progress, since run() holds the mutex during it. The cancel does not
    // stop the thread itself: run() leaves its loop when a backend call gives a status other than
    // good.
    QMutexLocker hold(&g_mutex);
    sane_vexa_cancel(handle);
}

void VexaScanSDK::run()
{
    trace("run");
    SANE_Parameters parameters{};
    SANE_Status status = sane_vexa_get_parameters(handle, &parameters);
    if (status != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "[ScanSDK] sane_start err:%s %d\n", sane_strstatus(status), 0);
        emit sigErrCallBack(status);
        emit sigJobCompleteBack();
        return;
    }
    const int width = parameters.pixels_per_line;
    const int height = parameters.lines;
    std::printf("[ScanSDK] parameters width:%d,height:%d\n", width, height);
    std::fflush(stdout);
    // 64 bits: bytes x 100 of a large page does not fit in 32.
    const qint64 pageSize = qint64(width) * height * 3;
    emit sigPageProgressBack(0);

    int index = 0;
    FILE *page = nullptr;
    char pageName[1024] = "";
    qint64 pageBytes = 0;
    int ownError = 0; // a failure of our own page files, not of the backend
    std::vector<SANE_Byte> block(BlockSize);
    // error: errno of the failed call, taken by the caller before anything
    // else can change it.
    auto pageFileFailed = [&](int error, SANE_Status code) {
        // Besides naming the failure, this keeps the end of run() from reporting the page as
        // complete or sending a second error.
        ownError = code;
        emit sigPageFileErrBack(QString::fromLocal8Bit(pageName), error);
        emit sigErrCallBack(ownError);
    };
    auto writeFailed = [&] {
        const int error = errno;
        std::fprintf(stderr, "[ScanSDK] fwrite err:%s\n", pageName);
        pageFileFailed(error, SANE_STATUS_IO_ERROR);
    };
    auto closePage = [&] {
        const bool closed = std::fclose(page) == 0;
        // Cleared even when fclose() fails: the stream is gone either way and must not be closed
        // twice.
        page = nullptr;
        return closed;
    };

    // Each round reads a block, asks for its page status and then writes it. The end of the data
    // leaves the loop by break like a failure does; status and ownError tell them apart
    // afterwards.
    for (;;) {
        SANE_Int length = 0;
        {
            // The lock covers the read alone, so a waiting CancelScan() can get in between two
            // blocks.
            QMutexLocker hold(&g_mutex);
            status = sane_vexa_read(handle, block.data(), BlockSize, &length);
        }
        if (status != SANE_STATUS_GOOD)
            break;
        if (length < 0 || length > BlockSize) {
            status = SANE_STATUS_IO_ERROR; // a backend that overran the buffer
            break;
        }

        SANE_Int info = 0;
        // Asked before the block is written, because the answer decides which file it goes into.
        status = sane_vexa_control_option(handle, OptionPageStatus, SANE_ACTION_GET_VALUE, nullptr,
                                          &info);
        if (status != SANE_STATUS_GOOD)
            break;

        if (info == PageStartMark) {
            if (page && !closePage()) {
                writeFailed();
                break;
            }
            // Reported only once closed: the receiver reads it on another thread.
            if (index > 0)
                emit sigPageCompleteBack(QString::fromLocal8Bit(pageName), width, height);
            // Overwrites pageName, so the previous page had to be reported first. A fileBase of
            // /tmp/job gives /tmp/job_0.rgb, then /tmp/job_1.rgb. snprintf returns the length it
            // needed, so 1024 or more means a cut name, and no file is opened under it.
            const int n =
                std::snprintf(pageName, sizeof pageName, "%s_%d.rgb", fileBase.c_str(), index);
            if (n > 0 && n < int(sizeof pageName))
                page = openPageFile(pageName);
            // Unbuffered: a block goes to the disk in one write, and a full
            // disk shows in the write's count, not later at close.
            if (page)
                std::setvbuf(page, nullptr, _IONBF, 0);
            if (!page) {
                const int error = n > 0 && n < int(sizeof pageName) ? errno : ENAMETOOLONG;
                std::fprintf(stderr, "[ScanSDK] file create err:%s\n", pageName);
                pageFileFailed(error, SANE_STATUS_ACCESS_DENIED);
                break;
            }
            // Counts the pages begun, so at the next mark a value above 0 means there is a
            // finished page to report.
            ++index;
            pageBytes = 0;
        }

        // Data before the first page mark belongs to no page: dropped.
        if (length == 0 || !page)
            continue;
        size_t written = 0;
        errno = 0; // short counts alone leave no cause
        // Each try goes on at the first unwritten byte: if 200000 of 524288 bytes went out, the
        // next one offers the remaining 324288.
        for (int attempt = 0; attempt < WriteAttempts && written < size_t(length); ++attempt)
            written += std::fwrite(block.data() + written, 1, size_t(length) - written, page);
        if (written < size_t(length)) {
            writeFailed();
            break;
        }
        pageBytes += length;
        // A page of 2550 x 3300 pixels has a pageSize of 25245000; after 25 full blocks, 13107200
        // bytes, the progress is 51. Bytes beyond pageSize are held at 100, and a page without a
        // size stays at 0.
        const qint64 progress = pageSize > 0 ? pageBytes * 100 / pageSize : 0;
        emit sigPageProgressBack(int(qBound<qint64>(0, progress, 100)));
    }

    // Noted now, because closePage() clears page and the jam case below still needs to know that
    // one was open.
    const bool pageOpen = page != nullptr;
    // closePage() stands before the test of ownError, so the file is closed after an earlier
    // failure too, but only a first failure is reported.
    if (page && !closePage() && ownError == 0)
        writeFailed();
    std::fprintf(stderr, "[ScanSDK] result:%s %s\n", sane_strstatus(status), pageName);
    if (ownError == 0) {
        // No further mark follows the last page, so the end of the data completes it.
        if (status == SANE_STATUS_EOF) {
            emit sigPageCompleteBack(QString::fromLocal8Bit(pageName), width, height);
        } else {
            // A sheet that jams after the previous one was read in full must
            // not take that page with it.
            if (pageOpen && pageSize > 0 && pageBytes >= pageSize)
                emit sigPageCompleteBack(QString::fromLocal8Bit(pageName), width, height);
            emit sigErrCallBack(status);
        }
    }
    // Sent after success and failure alike, and after the page and error signals of the job.
    emit sigJobCompleteBack();
}
