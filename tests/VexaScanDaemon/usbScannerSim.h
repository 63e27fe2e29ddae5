// Simulated USB scanners for the daemon's tests: device files in a umockdev
// testbed whose usbfs ioctls (bulk, control, reset, endpoint reset and halt
// clearing) are answered by a programmable scanner speaking the command
// protocol. A program started with umockdevPreloadEnvironment() set sees
// them under /dev/bus/usb. The ioctls are answered on a thread of this class.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace daemontest
{

// An 8-byte response header (1B class code 0 dataSize flag byte7) and its extra bytes.
QByteArray usbResponse(uint8_t cmdClass, uint8_t code, uint8_t flag, uint8_t byte7 = 0,
                       const QByteArray &extra = QByteArray());
// A scan record header: 1B 53 02, dataSize 23 + payload size, status.
QByteArray usbRecordHeader(uint8_t status, int payloadSize);

struct UsbDeviceDesc {
    QString node; // "bus/usb/001/002"
    uint16_t vid = 0, pid = 0;
    // String descriptors 1, 2 and 3 as UTF-16 text; an empty one gets index 0.
    QString manufacturer, product, serial;
};

class UsbScannerSim
{
public:
    // Marks in a device's IN queue.
    static const QByteArray TimeOut; // one bulk read that times out
    static const QByteArray Unplug;  // from here on every ioctl fails with ENODEV
    // A mark for a scanner that takes ms before it sends what follows: the
    // bulk read that meets it is answered only then, by the next message.
    static QByteArray pause(int ms);

    UsbScannerSim();
    ~UsbScannerSim();
    // False when the testbed or a handler could not be set up.
    bool addDevice(const UsbDeviceDesc &desc);
    bool ok() const { return m_ok; }
    // Forgets every device's replies, queue, scan, records and unplugging.
    void clear();

    // The reply that a command code gets on a device; default flag 0x80.
    void setReply(const QString &node, uint8_t code, const QByteArray &reply);
    // Messages a scan start queues after its reply (records and payloads).
    void setScan(const QString &node, const QList<QByteArray> &messages);
    // Messages queued now, before anything the next command queues.
    void queue(const QString &node, const QList<QByteArray> &messages);

    // What a device saw: every bulk OUT transfer, and one line per other
    // ioctl ("reset", "resetep 130", "clear_halt 130").
    QList<QByteArray> writes(const QString &node) const;
    QList<QByteArray> events(const QString &node) const;

    struct Device;

private:
    bool m_ok = false;
    void *m_testbed = nullptr; // UMockdevTestbed
    QList<std::shared_ptr<Device>> m_devices;
    std::shared_ptr<Device> device(const QString &node) const;
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

} // namespace daemontest
