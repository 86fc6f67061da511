// The stored black frames of the codec media objects (codecs/resources),
// each a gzip member that ZlibManager inflates to one coded frame.
#pragma once

#define VX_CODEC_RESOURCE(name)            \
  extern unsigned char const g_##name[];   \
  extern unsigned const g_##name##Size;

VX_CODEC_RESOURCE(blackProres720x480)
VX_CODEC_RESOURCE(blackProres720x486)
VX_CODEC_RESOURCE(blackProres720x576)
VX_CODEC_RESOURCE(blackProres960x720p)
VX_CODEC_RESOURCE(blackProres1280x720p)
VX_CODEC_RESOURCE(blackProres1280x1080i)
VX_CODEC_RESOURCE(blackProres1440x1080i)
VX_CODEC_RESOURCE(blackProres1920x1080i)
VX_CODEC_RESOURCE(blackProres1280x1080p)
VX_CODEC_RESOURCE(blackProres1440x1080p)
VX_CODEC_RESOURCE(blackProres1920x1080p)
VX_CODEC_RESOURCE(blackDnxhd1242)
VX_CODEC_RESOURCE(blackDnxhd1252)

#undef VX_CODEC_RESOURCE
