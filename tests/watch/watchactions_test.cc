// The actions of watch rules on movies that ffmpeg makes: rewraps checked
// by ffprobe, moves, deletes and their failures.
#include <gtest/gtest.h>

#include "vxtest.h"
#include "watch/watchactions.h"
