// Test support: the stand-in media object framework's writer table.
#pragma once

#include "mediaobj_standin.h"

namespace standin {
void registerWriter(MediaFileType type, MediaWriterDesc const& desc);
void unregisterWriter(MediaFileType type);
}  // namespace standin
