// The buffered I/O layer as the file layer reaches it: the buffered file
// object, the registry that opens it and answers path questions, and the
// directory registry.
#pragma once

#include "bufferio/bufferedio.h"
#include "bufferio/bufferedioregistry.h"
#include "bufferio/directoryio.h"
