/*
 * Stands in for the USB library by answering each UtilUsbBus call from the settings in a
 * FakeUsbWorld. Every bus from makeBus refers to the same world, so counts and transfers add up
 * across buses and the world must outlive them. Which device is open belongs to the single bus. A
 * call told to fail returns a negative code and leaves its counter alone, so balanced() expects a
 * release only for what was really acquired.
 */
#include "fakeusb.h"

#include <cstring>
#include <stdexcept>

namespace printtest
{

namespace
{

class FakeBus : public UtilUsbBus
{
public:
    explicit FakeBus(FakeUsbWorld &world) : world(world) {}

    int Init() override
    {
        if (world.initFails)
            return -99;
        ++world.inits;
        return 0;
    }
    void Exit() override { ++world.exits; }
    int GetDeviceList() override
    {
        if (world.listFails)
            return -1;
        ++world.lists;
        return world.devices.size();
    }
    void FreeDeviceList() override { ++world.frees; }
    int GetDeviceDescriptor(int i, int &vendorId, int &productId, int &serialIndex) override
    {
        const FakeDevice &device = world.devices.at(i);
        if (device.descriptorFails)
            return -1;
        vendorId = device.vendorId;
        productId = device.productId;
        // The same string index that GetStringAscii accepts; any other index fails there.
        serialIndex = 3;
        return 0;
    }
    int Open(int i) override
    {
        // Misuse throws instead of returning a code, so it cannot pass for an ordinary USB
        // failure.
        if (open >= 0)
            throw std::logic_error("two devices open at once");
        if (world.devices.at(i).openFails)
            return -3;
        open = i;
        ++world.opens;
        return 0;
    }
    void Close() override
    {
        if (open < 0)
            throw std::logic_error("close without open");
        open = -1;
        ++world.closes;
    }
    int GetStringAscii(int index, unsigned char *data, int length) override
    {
        const FakeDevice &device = world.devices.at(open);
        if (device.serialFails || index != 3)
            return -9;
        // A serial of 10 bytes read with length 4 gives 4 bytes and returns 4. No terminator is
        // added.
        const int n = qMin(length, device.serial.size());
        std::memcpy(data, device.serial.constData(), size_t(n));
        return n;
    }
    int KernelDriverActive(int) override { return world.kernelDriverActive; }
    int DetachKernelDriver(int) override
    {
        ++world.detaches;
        return 0;
    }
    int ClaimInterface(int interfaceNumber) override
    {
        if (world.claimFails || interfaceNumber != 0)
            return -6;
        ++world.claims;
        return 0;
    }
    int ControlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index,
                        unsigned char *data, quint16 length, unsigned int timeoutMs) override
    {
        if (world.throwInTransfer)
            throw std::runtime_error("device gone");
        // Recorded before the scripted error is returned, so failed transfers are listed as well;
        // one that throws is not.
        world.transfers.append({requestType, request, value, index, length, timeoutMs, open});
        if (world.transferError < 0)
            return world.transferError;
        const int n = qMin(int(length), world.reply.size());
        std::memcpy(data, world.reply.constData(), size_t(n));
        return n;
    }

private:
    FakeUsbWorld &world;
    // Index into world.devices, or -1 while no device is open.
    int open = -1;
};

} // namespace

std::unique_ptr<UtilUsbBus> FakeUsbWorld::makeBus()
{
    ++buses;
    return std::make_unique<FakeBus>(*this);
}

} // namespace printtest
