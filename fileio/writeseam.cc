// The write seam of the file layer: no hook until a test installs one.
#include "fileio/writeseam.h"

std::atomic<WriteSeam::Hook> WriteSeam::s_hook{nullptr};
