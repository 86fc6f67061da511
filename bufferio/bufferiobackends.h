// The back ends of the buffered I/O layer on its own floor: local POSIX
// files ("posix-native") and the size-only "nullfs" sink ("null"). Each
// registers its file and directory descriptors from its source's static
// initialiser; the empty functions below exist so that a reference to them
// keeps a back end in a static link (the registry's constructor calls
// them). The back ends above register the same way (ftp/backend/rwftpinit.h,
// mpegts/bufferiots.h).
#pragma once

void _posixInit();
void _nullInit();
