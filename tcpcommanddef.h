// The network scanner client: HTTP on port 80, the block stream on port 2080
// and the attribute query on port 5000, as the connection server calls it.
// Results are SANE status codes.
#pragma once

#include "commDef.h"

// A connected IPv4 stream socket with 5 s send and receive time-outs, or -1.
int vexa_init_tcp(const char *address, int port);
void vexa_close_tcp(int fd);
// 0 when exactly n bytes arrived within 4 receives, else -1.
int vexa_tcp_recv_with_retry(int fd, unsigned char *buffer, int n);
// This machine's first up, running, broadcast and multicast IPv4 address
// other than 127.0.0.1 into buffer (empty when there is none); -1 when it
// does not fit in size bytes.
int GetHostIPAddress(char *buffer, int size);

// Largest attribute reply the daemon accepts.
constexpr int VEXA_OSL_MAX_BODY = 8192;

// Sends the attribute query of the type; on 0 the reply body (up to
// VEXA_OSL_MAX_BODY bytes, no terminator) is in body and its size in *length.
int vexa_send_osl(VexaSocket *socket, char *body, OSL_CMD_TYPE type, int *length);

// Starts a network scan. Closes this connection's previous data connection,
// opens the new one and stores its descriptor in socket->tcpFromScanner.
int vexa_http_ScanStart(VexaSocket *socket, const SettingInfo *info);

// Reads one block-stream record of the scan's data connection; *buffer
// (malloc'ed, owned by the caller, grown as needed with *bufferSize following
// it) receives the payload, *length its size.
int vexa_tcp_ScanRecord(VexaSocket *socket, ScanStatus *status, unsigned char **buffer,
                        int *bufferSize, int *length);

// Closes this connection's data connection, then posts the abort form.
int vexa_http_ScanAbort(VexaSocket *socket);

// *capabilities is all zero but for the fields the scanner named.
int vexa_http_DeviceProperties(VexaSocket *socket, ScannerCapabilities *capabilities);

// *status is left as it was when the scanner's answer is not a feeder state.
int vexa_http_adfstatus(VexaSocket *socket, ADFStatus *status);
