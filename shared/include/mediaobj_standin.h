// The media object framework as the media model's values use it: the
// framework's own headers, plus the one record that is still a stand-in,
// the writer description with its clip-parameter initialisers, which the
// framework's format registrars replace when they land. MediaObjImpl::lookup
// is declared by the framework; until the registrars land, its stand-in
// finds the descriptions entered with registerStandInWriter.
#pragma once

#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediaoffsetlookup.h"
#include "mediatrackdesc.h"
#include "mediatypes.h"

// A format's writer description: its clip-parameter initialisers.
struct MediaWriterDesc {
  bool (*initVideo)(MediaClipParam& param, MediaEncodingType e, MediaVideoRate r) = nullptr;
  bool (*initAudio)(MediaClipParam& param, MediaEncodingType e, MediaVideoRate r, unsigned sampleRate,
                    unsigned bitsPerSample, unsigned channels) = nullptr;
};

// Enters (or takes out) the writer description of a file type for
// MediaObjImpl::lookup, until the format registrars take its place.
void registerStandInWriter(MediaFileType type, MediaWriterDesc const& desc);
void unregisterStandInWriter(MediaFileType type);
