// The listening process: 127.0.0.1:7000, and one connection process per
// client whose user it can name.
#pragma once

// Runs the listening process until the run flag is cleared; returns 0 then.
// Ends the program with status 1 when the port cannot be bound or listened on.
int mainProc();
