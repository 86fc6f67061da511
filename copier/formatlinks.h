// The link anchors of every format, in the order forceMediaUtilLink
// (mediaobj.h) calls them. They sit on the copier's floor, the lowest that
// sees every format with the copier's own null, streamed, filter and
// translation objects; the media framework below knows the formats only by
// what they register.
#pragma once

extern void (*const kFormatLinkAnchors[19])();
