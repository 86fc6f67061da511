// The back ends of the buffered I/O layer that this library contains: local
// POSIX files ("posix-native"), the size-only "nullfs" sink ("null") and
// the "tsfs" view of transport-stream demultiplexers ("ts"). Each registers
// its file and directory descriptors from its source's static initialiser;
// the empty functions below exist so that a reference to them keeps a back
// end in a static link (the registry's constructor calls them).
#pragma once

void _posixInit();
void _nullInit();
void _tsInit();
