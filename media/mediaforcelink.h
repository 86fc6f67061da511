// The link anchors of the formats: each does nothing, and calling it keeps
// the format's source file, with the object that registers the format, in
// a static link.
#pragma once

void forceLinkGxfMediaObj();
void forceLinkMxfMediaObj();
void forceLinkAesMediaObj();
void forceLinkQtMediaObj();
void forceLinkDvMediaObj();
void forceLinkAifMediaObj();
void forceLinkWavMediaObj();
void forceLinkMpegMediaObj();
void forceLinkMpeg4MediaObj();
void forceLinkAvcMediaObj();
void forceLinkDnxhdMediaObj();
void forceLinkVbiMediaObj();
void forceLink436mMediaObj();
void forceLinkNullMediaObj();
void forceLinkStreamedMediaObj();
void forceLinkAacMediaObj();
void forceLinkTsMediaObj();
void forceLinkProresMediaObj();
void forceLinkJpeg2000MediaObj();
// Raw video essence objects outside the anchor list: a static link that
// needs them calls these itself.
void forceLinkRec601MediaObj();
void forceLinkHdcamMediaObj();
// The copier's derived media objects outside the list: the filter and
// translation objects (file types 28 and 29), which forceMediaUtilLink
// keeps as well.
void forceLinkFilterMediaObj();
void forceLinkTranslationMediaObj();
// The list itself, with forceMediaUtilLink, is the copier's
// (copier/formatlinks.h): the lowest floor that sees every format.
