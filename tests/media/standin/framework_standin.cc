// Test support: entering the writer descriptions that the clip-parameter
// initialisers look up, until the format registrars land.
#include "media/standin/framework_standin.h"

void standin::registerWriter(MediaFileType type, MediaWriterDesc const& desc) { registerStandInWriter(type, desc); }

void standin::unregisterWriter(MediaFileType type) { unregisterStandInWriter(type); }
