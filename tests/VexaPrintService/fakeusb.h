// A scripted USB bus for the status worker: devices with ids and serials,
// failures on request, and a printer that answers the status request with
// the reply it is given. Every call is counted, so a test can check that
// each path released what it acquired.
#pragma once

#include "UtilUsbBus.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace printtest
{

struct FakeDevice {
    int vendorId = 0;
    int productId = 0;
    QByteArray serial;
    bool descriptorFails = false;
    bool openFails = false;
    bool serialFails = false;
};

struct FakeTransfer {
    quint8 requestType, request;
    quint16 value, index, length;
    unsigned int timeoutMs;
    int device;
};

// Shared by all buses a factory makes, so it survives each request.
struct FakeUsbWorld {
    QList<FakeDevice> devices;
    bool initFails = false, listFails = false, claimFails = false, throwInTransfer = false;
    int kernelDriverActive = 0;
    QByteArray reply;      // bytes the printer sends back
    int transferError = 0; // negative: the transfer fails with it

    int buses = 0, inits = 0, exits = 0, lists = 0, frees = 0, opens = 0, closes = 0, detaches = 0,
        claims = 0;
    QList<FakeTransfer> transfers;

    std::unique_ptr<UtilUsbBus> makeBus();
    // Every open closed, every list freed, every context ended.
    bool balanced() const { return inits == exits && lists == frees && opens == closes; }
};

} // namespace printtest
