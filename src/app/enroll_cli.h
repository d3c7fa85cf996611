// `relvane --enroll [--wait]`: getting the station's certificate from a
// terminal, without a display or a sound system.
#pragma once

// Runs the enrolment with the configuration found from `configArg` (the
// --config value, or null) and prints what happened. With `wait`, asks again
// every 60 s (a countdown line in between) until the certificate is stored,
// something fails for good, or SIGINT/SIGTERM. Returns the exit status:
// 0 certificate stored or already in place, 2 waiting for the sysop, 1 error.
int runEnrollCli(const char *configArg, bool wait);
