// Every format's link anchor, as each format declares it beside its media
// object: the copier's floor is the lowest that sees them all (the format
// table in formatlinks.cc, and hosts or tests that keep one format).
#pragma once

#include "ancillary/aesmediafile.h"
#include "ancillary/hdcammediafile.h"
#include "ancillary/jpeg2000mediafile.h"
#include "ancillary/rec601mediafile.h"
#include "ancillary/s436mmediafile.h"
#include "ancillary/vbimediafile.h"
#include "audio/aacmediafile.h"
#include "audio/aifmediafile.h"
#include "audio/wavmediafile.h"
#include "codecs/avc/avcmediafile.h"
#include "codecs/dv/dvmediafile.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "codecs/mpeg4/mpeg4mediafile.h"
#include "codecs/proresdnxhd/dnxhdmediafile.h"
#include "codecs/proresdnxhd/proresmediafile.h"
#include "copier/derived/filtermedia.h"
#include "copier/derived/streamedmedia.h"
#include "copier/derived/translationmedia.h"
#include "copier/nullmediaobj.h"
#include "gxf/media/gxfmediaobj.h"
#include "mpegts/tsmediafile.h"
#include "mxf/media/mxfmediafile.h"
#include "quicktime/qtmedia/qtmediafile.h"
