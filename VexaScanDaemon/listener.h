// The listening process: 127.0.0.1:7000, and one connection process per
// client whose user it can name, within the caps of processTable.h, which
// keep any one user, and all of them together, from filling the machine with
// root's processes.
#pragma once

// The descriptor on which the starter waits: the listening process writes an
// int32 there, 0 once it listens or the errno that kept it from listening,
// and closes it.
void setStartNotice(int fd);

// Runs the listening process until the run flag is cleared; returns 0 then.
// Ends the program with status 1 when the port cannot be bound or listened on.
int mainProc();
