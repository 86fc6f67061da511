// Network file names of copier requests ("\\host\share\path" or
// "//host/share/path") to local paths under the server's mount root.
#pragma once

#include <string>

// The local path, or null for a name that is not a network name or a
// path under the mount root, that holds "..", an empty host or path
// element, is too long (259 bytes of result, 127 of host), or whose host
// does not resolve (with resolution on). The text lives in a buffer that
// the next call overwrites: call it on the service thread only.
char const* convertFilename(char const* name);
// The mount root ("/mnt/" by default); a trailing "/" is added when
// missing. False (and the root unchanged) for a root that is not absolute
// or too long.
bool setMountRoot(char const* root);
std::string mountRoot();
// Whether host names are resolved.
bool resolveHostnames();
