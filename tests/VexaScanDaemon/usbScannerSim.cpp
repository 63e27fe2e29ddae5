/*
 * Plays USB scanners to a program under test by answering the usbfs ioctls it issues on umockdev
 * device nodes. A test adds devices and programs replies and scan messages; a command written by
 * the program moves those into the device's IN queue, and its bulk reads drain that queue in
 * order. Marks in the same queue make a read time out, wait or find the device gone. Ioctls are
 * answered on the loop thread while tests call in from their own, so the per-device lock covers
 * the queue, replies and records. A node has to be added before it is programmed or inspected.
 */
#include "usbScannerSim.h"

#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace daemontest
{

// Marks travel through the IN queue as ordinary messages and are recognised by their text, so a
// real message must not equal one of these or begin with the pause prefix.
const QByteArray UsbScannerSim::TimeOut = "<time-out>";
const QByteArray UsbScannerSim::Unplug = "<unplug>";

namespace
{
const QByteArray PausePrefix = "<pause ";
}

// Builds the mark that handleIoctl parses back: pause(250) gives "<pause 250>", and cutting the
// prefix and the closing bracket leaves 250.
QByteArray UsbScannerSim::pause(int ms)
{
    return PausePrefix + QByteArray::number(ms) + ">";
}

// State of one simulated device, shared between the test's thread and the loop thread. The ioctl
// handler holds a raw pointer to it, so it has to outlive the handler; m_devices keeps it alive
// until the loop has been joined.
struct UsbScannerSim::Device {
    UsbDeviceDesc desc;
    UMockdevIoctlBase *handler = nullptr;
    mutable std::mutex lock;
    std::deque<QByteArray> in; // IN messages; each ends with a short packet
    QMap<uint8_t, QByteArray> replies;
    QList<QByteArray> scan;
    QList<QByteArray> writes, events;
    bool unplugged = false;
    int generation = 0; // counts clear(): a read held back from before answers nothing of now
};

namespace
{

// Low byte first, as USB descriptors and the command headers here need: 0x1234 becomes 34 12.
QByteArray le16(uint16_t v)
{
    return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8));
}

// Builds the 18-byte USB device descriptor that becomes the content of the device node. The string
// indexes 1, 2 and 3 must match the order of the texts array in handleIoctl, and index 0 tells the
// host that there is no such string.
QByteArray descriptorHex(const UsbDeviceDesc &s)
{
    QByteArray d;
    d += char(18);
    d += char(1);
    d += le16(0x0200);
    d += QByteArray(3, '\0');
    d += char(64);
    d += le16(s.vid) + le16(s.pid) + le16(0x0100);
    d += char(s.manufacturer.isEmpty() ? 0 : 1);
    d += char(s.product.isEmpty() ? 0 : 2);
    d += char(s.serial.isEmpty() ? 0 : 3);
    d += char(1);
    return d.toHex().toUpper(); // umockdev reads upper-case hex only
}

// The length byte counts the two header bytes and two bytes per UTF-16 unit, so a five-character
// text gives 12.
QByteArray stringDescriptor(const QString &text)
{
    QByteArray d;
    d += char(2 + 2 * text.size());
    d += char(3);
    for (QChar c : text)
        d += le16(c.unicode());
    return d;
}

// Answers a bulk IN read of len bytes into buffer from the device's queue.
// Under the device's lock.
void answerBulkIn(UsbScannerSim::Device *dev, UMockdevIoctlClient *client,
                  UMockdevIoctlData *buffer, unsigned len)
{
    // The mark stays in the queue; the flag is what makes later ioctls fail, as handleIoctl tests
    // it before anything else.
    if (!dev->in.empty() && dev->in.front() == UsbScannerSim::Unplug) {
        dev->unplugged = true;
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // An empty queue times out just as the mark does, at once and without waiting for the
    // transfer's own timeout. Only a mark is removed, so it costs exactly one read.
    if (dev->in.empty() || dev->in.front() == UsbScannerSim::TimeOut) {
        if (!dev->in.empty())
            dev->in.pop_front();
        umockdev_ioctl_client_complete(client, -1, ETIMEDOUT);
        return;
    }
    QByteArray &message = dev->in.front();
    // A message longer than the read is handed out in pieces: 100 bytes read 64 at a time give 64,
    // then 36, and only the second read removes the message. An empty message gives one successful
    // read of 0 bytes.
    const int n = std::min(int(len), message.size());
    std::memcpy(buffer->data, message.constData(), size_t(n));
    message.remove(0, n);
    // A message of a whole number of packets still ends here: the next
    // read starts the next message.
    if (message.isEmpty() || n < int(len))
        dev->in.pop_front();
    umockdev_ioctl_client_complete(client, n, 0);
}

// Resolves the data buffer of a client's bulk transfer, with its length and
// endpoint; nullptr when the client's memory can no longer be read (its
// process ended while the call waited, as a scan's data process does when
// the scan is aborted).
UMockdevIoctlData *bulkBuffer(UMockdevIoctlClient *client, unsigned *len, unsigned *ep = nullptr)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData *t =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_bulktransfer), nullptr);
    if (!t)
        return nullptr;
    const auto *transfer = reinterpret_cast<usbdevfs_bulktransfer *>(t->data);
    *len = transfer->len;
    if (ep)
        *ep = transfer->ep;
    // The transfer struct holds a pointer into the client's memory, so the struct is resolved
    // first and then the len bytes that its data field points to.
    return umockdev_ioctl_data_resolve(t, offsetof(usbdevfs_bulktransfer, data), *len, nullptr);
}

// A bulk IN read held back by a pause mark.
struct PendingRead {
    UsbScannerSim::Device *dev;
    UMockdevIoctlClient *client;
    int generation;
};

// Timer callback that ends a pause. It resolves the buffer afresh, since the client may have gone
// during the wait, and then treats the read like one that has just arrived.
gboolean answerLater(gpointer data)
{
    auto *pending = static_cast<PendingRead *>(data);
    {
        // The lock is taken only now, not during the pause, so other ioctls and the test's calls
        // can go on meanwhile.
        std::lock_guard<std::mutex> guard(pending->dev->lock);
        unsigned len = 0;
        UMockdevIoctlData *buffer = bulkBuffer(pending->client, &len);
        if (!buffer)
            umockdev_ioctl_client_complete(pending->client, -1, EFAULT);
        else if (pending->generation != pending->dev->generation)
            umockdev_ioctl_client_complete(pending->client, -1, ETIMEDOUT);
        else if (pending->dev->unplugged)
            umockdev_ioctl_client_complete(pending->client, -1, ENODEV);
        else
            answerBulkIn(pending->dev, pending->client, buffer, len);
    }
    // Drops the reference taken when the read was held back; it kept the client object alive until
    // this answer.
    g_object_unref(pending->client);
    delete pending;
    // Makes the timer one-shot; a second run would use the deleted pending read.
    return G_SOURCE_REMOVE;
}

// Answers one ioctl of a device; runs on the simulator's loop thread.
gboolean handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *dev = static_cast<UsbScannerSim::Device *>(data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> guard(dev->lock);
    if (dev->unplugged) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    if (request == USBDEVFS_BULK) {
        unsigned len = 0, ep = 0;
        UMockdevIoctlData *buffer = bulkBuffer(client, &len, &ep);
        if (!buffer) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        // Bit 7 of the endpoint address gives the direction: 0x02 is OUT, 0x82 is IN.
        if (!(ep & 0x80)) {
            const QByteArray bytes(reinterpret_cast<const char *>(buffer->data), int(len));
            dev->writes << bytes;
            // A command: queue its reply (and a scan's messages after a start).
            if (bytes.size() >= 3 && uchar(bytes[0]) == 0x1B) {
                const uint8_t code = uint8_t(bytes[2]);
                // Code 0x0F is recorded but queues no reply, so a read after it meets whatever was
                // queued before or times out.
                if (code != 0x0F) {
                    // Without a programmed reply the command gets a bare header that echoes its
                    // class and code with flag 0x80. A programmed reply may also be a mark, such
                    // as TimeOut, to make the read of the answer fail.
                    dev->in.push_back(
                        dev->replies.value(code, usbResponse(uint8_t(bytes[1]), code, 0x80)));
                }
                // The scan's messages go behind the reply and are copied, not used up, so each
                // further start queues the same scan again.
                if (code == 0x01)
                    for (const QByteArray &m : dev->scan)
                        dev->in.push_back(m);
            }
            umockdev_ioctl_client_complete(client, long(len), 0);
            return TRUE;
        }
        if (!dev->in.empty() && dev->in.front().startsWith(PausePrefix)) {
            const int ms = dev->in.front().mid(PausePrefix.size()).chopped(1).toInt();
            // The mark goes before the wait, so that the delayed answer finds the message behind
            // it at the front.
            dev->in.pop_front();
            // Answered later from the loop, which serves everything else meanwhile.
            auto *pending =
                new PendingRead{dev, UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)), dev->generation};
            g_timeout_add(guint(ms), answerLater, pending);
            return TRUE;
        }
        answerBulkIn(dev, client, buffer, len);
        return TRUE;
    }
    if (request == USBDEVFS_CONTROL) {
        UMockdevIoctlData *c =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
        if (!c) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        auto *control = reinterpret_cast<usbdevfs_ctrltransfer *>(c->data);
        const int index = control->wValue & 0xFF;
        QByteArray reply;
        // Only a standard GET_DESCRIPTOR request for a string is answered: the high byte of wValue
        // is the descriptor type, 3, and the low byte the string index.
        if (control->bRequestType == 0x80 && control->bRequest == 6 &&
            (control->wValue >> 8) == 3) {
            const QString texts[] = {QString(), dev->desc.manufacturer, dev->desc.product,
                                     dev->desc.serial};
            if (index == 0)
                reply = QByteArray::fromHex("04030904");
            else if (index <= 3 && !texts[index].isEmpty())
                reply = stringDescriptor(texts[index]);
        }
        // An unsupported request or an absent string fails with EPIPE, which is how usbfs reports
        // a stalled endpoint.
        if (reply.isEmpty()) {
            umockdev_ioctl_client_complete(client, -1, EPIPE);
            return TRUE;
        }
        // The host may ask for less than the whole descriptor, or for more: with wLength 255 and a
        // 12-byte descriptor, 12 bytes are returned.
        const int n = std::min(int(control->wLength), reply.size());
        UMockdevIoctlData *buffer =
            umockdev_ioctl_data_resolve(c, offsetof(usbdevfs_ctrltransfer, data), n, nullptr);
        if (!buffer) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        std::memcpy(buffer->data, reply.constData(), size_t(n));
        umockdev_ioctl_client_complete(client, n, 0);
        return TRUE;
    }
    if (request == USBDEVFS_RESET) {
        dev->events << "reset";
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_RESETEP || request == USBDEVFS_CLEAR_HALT) {
        UMockdevIoctlData *e = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        if (!e) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        const unsigned ep = *reinterpret_cast<unsigned int *>(e->data);
        // Recorded before the endpoint is checked, so a test also sees calls on endpoints that are
        // then refused with EINVAL. The number is decimal: 0x82 appears as 130.
        dev->events << (request == USBDEVFS_RESETEP ? "resetep " : "clear_halt ") +
                           QByteArray::number(ep);
        // Only the two bulk endpoints exist.
        const bool known = ep == 0x02 || ep == 0x82;
        umockdev_ioctl_client_complete(client, known ? 0 : -1, known ? 0 : EINVAL);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
}

} // namespace

// The size field counts only the extra bytes, not the 8-byte header: 300 extra bytes are written
// as 2C 01.
QByteArray usbResponse(uint8_t cmdClass, uint8_t code, uint8_t flag, uint8_t byte7,
                       const QByteArray &extra)
{
    QByteArray r;
    r += char(0x1B);
    r += char(cmdClass);
    r += char(code);
    r += char(0);
    r += le16(uint16_t(extra.size()));
    r += char(flag);
    r += char(byte7);
    return r + extra;
}

// Returns 31 bytes, the 8-byte header and 23 field bytes of which only the first, the status, is
// set. The payload is counted but not appended: for 100 bytes the size field is 123, and the
// caller queues the payload itself.
QByteArray usbRecordHeader(uint8_t status, int payloadSize)
{
    QByteArray fields(23, '\0');
    fields[0] = char(status);
    QByteArray h = QByteArray::fromHex("1b530200") + le16(uint16_t(23 + payloadSize)) +
                   QByteArray::fromHex("8000");
    return h + fields;
}

UsbScannerSim::UsbScannerSim()
{
    m_testbed = umockdev_testbed_new();
    m_ok = m_testbed != nullptr;
    m_loop = std::thread([this] {
        GMainContext *context = g_main_context_default();
        // The iteration blocks until an event arrives, so setting m_stop alone does not end the
        // loop; the destructor also has to wake the context.
        while (!m_stop)
            g_main_context_iteration(context, TRUE);
    });
}

UsbScannerSim::~UsbScannerSim()
{
    m_stop = true;
    g_main_context_wakeup(g_main_context_default());
    // Joined before anything is released, so that no ioctl is being answered while the handlers
    // and devices go away.
    m_loop.join();
    for (auto &d : m_devices)
        g_object_unref(d->handler);
    if (m_testbed)
        g_object_unref(m_testbed);
}

bool UsbScannerSim::addDevice(const UsbDeviceDesc &desc)
{
    auto *testbed = static_cast<UMockdevTestbed *>(m_testbed);
    if (!testbed)
        return false;
    // Slashes in the node become dashes to give one path component: "bus/usb/001/002" becomes
    // "/devices/usb-bus-usb-001-002".
    const QString sys =
        "/devices/usb-" + QString(desc.node).replace(QLatin1Char('/'), QLatin1Char('-'));
    const QByteArray description =
        "P: " + sys.toLatin1() + "\nN: " + desc.node.toLatin1() + "=" + descriptorHex(desc) +
        "\nE: SUBSYSTEM=usb\nE: DEVNAME=/dev/" + desc.node.toLatin1() +
        "\nE: DEVTYPE=usb_device\nA: idVendor=" + QByteArray::number(desc.vid, 16) +
        "\nA: idProduct=" + QByteArray::number(desc.pid, 16) + "\n";
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.constData(), &error)) {
        qWarning("umockdev: %s\n%s", error->message, description.constData());
        g_error_free(error);
        // A failure sticks: ok() stays false even if a later device is added successfully.
        return m_ok = false;
    }
    auto dev = std::make_shared<Device>();
    dev->desc = desc;
    dev->handler = umockdev_ioctl_base_new();
    g_signal_connect(dev->handler, "handle-ioctl", G_CALLBACK(handleIoctl), dev.get());
    const QByteArray node = "/dev/" + desc.node.toLatin1();
    if (!umockdev_testbed_attach_ioctl(testbed, node.constData(), dev->handler, &error)) {
        qWarning("umockdev: %s", error->message);
        g_error_free(error);
        g_object_unref(dev->handler);
        return m_ok = false;
    }
    m_devices << dev;
    return true;
}

// Returns the devices to their freshly added state but keeps them attached, so one simulator can
// serve several tests.
void UsbScannerSim::clear()
{
    for (const auto &d : m_devices) {
        std::lock_guard<std::mutex> guard(d->lock);
        d->in.clear();
        d->replies.clear();
        d->scan.clear();
        d->writes.clear();
        d->events.clear();
        d->unplugged = false;
        // Changed under the same lock as the queue, so a held-back read sees either the old state
        // or the new one, never a mix.
        ++d->generation;
    }
}

// Gives the first device with exactly this node name, without the /dev/ prefix, or null. The list
// needs no lock, as the loop thread reaches devices through their own pointers.
std::shared_ptr<UsbScannerSim::Device> UsbScannerSim::device(const QString &node) const
{
    for (const auto &d : m_devices)
        if (d->desc.node == node)
            return d;
    return nullptr;
}

void UsbScannerSim::setReply(const QString &node, uint8_t code, const QByteArray &reply)
{
    auto d = device(node);
    std::lock_guard<std::mutex> guard(d->lock);
    d->replies[code] = reply;
}

void UsbScannerSim::setScan(const QString &node, const QList<QByteArray> &messages)
{
    auto d = device(node);
    std::lock_guard<std::mutex> guard(d->lock);
    d->scan = messages;
}

// Appends behind what is already waiting, and works without a command, so a test can place
// messages or marks ahead of the next reply.
void UsbScannerSim::queue(const QString &node, const QList<QByteArray> &messages)
{
    auto d = device(node);
    std::lock_guard<std::mutex> guard(d->lock);
    for (const QByteArray &m : messages)
        d->in.push_back(m);
}

// Returns a copy taken under the lock, so the caller can examine it while the loop thread goes on
// recording.
QList<QByteArray> UsbScannerSim::writes(const QString &node) const
{
    auto d = device(node);
    std::lock_guard<std::mutex> guard(d->lock);
    return d->writes;
}

QList<QByteArray> UsbScannerSim::events(const QString &node) const
{
    auto d = device(node);
    std::lock_guard<std::mutex> guard(d->lock);
    return d->events;
}

} // namespace daemontest
