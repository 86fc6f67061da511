// Facts about the host: its serial number and its path convention.
#pragma once

// Writes the host's serial number into buffer as a short text, always
// NUL-terminated within size bytes (a longer serial is cut). The serial is
// the first 16 characters of "/etc/machine-id" when that file holds them,
// else the host id (gethostid) as 8 lowercase hex digits. False only for a
// null buffer or a size of 0.
bool getHostSerialNumber(char* buffer, unsigned size);

// The platform's path convention: 1, only '/' separates path elements (0
// would add '\\' and drive prefixes).
int getOsEnv();

namespace vx_detail {
// getHostSerialNumber with the machine-id file named by the caller.
bool hostSerialFrom(char const* machineIdPath, char* buffer, unsigned size);
}  // namespace vx_detail
