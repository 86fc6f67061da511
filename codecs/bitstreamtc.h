// Time code and captions inside one coded frame held in the caller's
// memory: DV (time code, captions, transmission bits, VAUX source control),
// MPEG-2 (picture user data or the GOP header), AVC (picture timing SEI),
// DNxHD (its header) and the HDCAM and Rec. 601 frames (their 128-byte
// trailer). The frame is a scatter-gather list read as one byte sequence;
// the routines patch bytes in place through a byte cursor and write nothing
// outside the list.
//
// Write routines answer 9 when the time code was written and 8 when
// nothing was (a missing argument, no place for a time code, an
// unsupported stream type); AVC also answers 2 when the access unit cannot
// be rewritten. Entry points for the host's player and recorder: nothing in
// the library calls them.
#pragma once

#include <cstdint>

#include "codecs/avc/avces.h"
#include "foundation/simplesgl.h"
#include "mediatimecode.h"
#include "media/streamchunk.h"
#include "vidfmt.h"

class ImageReader;

// The write statuses.
enum BitstreamTcStatus : unsigned {
  bitstreamTcNotRewritten = 2,
  bitstreamTcNotWritten = 8,
  bitstreamTcWritten = 9,
};

// The recent time codes the caller keeps for writing: four slots and the
// index (0..3) of the newest.
struct TcDataPipe {
  VxTcData slots[4];
  unsigned index;

  // k = 0, -1, -2, -3: the newest and the three before it; null otherwise.
  VxTcData const* get(int k) const;
};

// The format-dependent field of an IEC 61883 DV packet header: bit 7 the
// 50/60 flag, bits 6-2 STYPE (0 for 25 Mb/s).
typedef uint8_t dvCipFdf_t;

// The caller's transmit-process record; bits 1 to 4 of flags steer the
// VAUX source control bytes patchDvBits writes.
struct fsvXmitProcess_t {
  uint16_t flags;
};

bool readBitstreamTcData(VxStreamType type, simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size,
                         VxTcData* tc, bool busAddresses, AvcEs& avc);
unsigned writeBitstreamTcData(VxStreamType type, TcDataPipe const& pipe, VxFrameRate rate, bool noReorder,
                              simpleSgl_s* sgl, unsigned count, AvcEs& avc, unsigned offset, unsigned* lastReference);
bool removeBitstreamCcData(VxStreamType type, simpleSgl_s* sgl, unsigned count, unsigned offset);

// DV: the title time code (0x13) and binary group (0x14) packs of sequence
// 0; the frame's first channel.
bool readDvTcData(simpleSgl_s const* sgl, unsigned count, unsigned offset, VxTcData* tc, bool busAddresses);
bool readDvTcData(ImageReader* reader, unsigned offset, VxTcData* tc);
unsigned writeDvTcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, unsigned offset, bool busAddresses);
// DV closed captions: the 0x65 VAUX pack.
bool readDvCcData(simpleSgl_s const* sgl, unsigned count, unsigned offset, unsigned char* cc1, unsigned char* cc2,
                  unsigned char* cc3, unsigned char* cc4, bool busAddresses);
bool readDvCcData(ImageReader* reader, unsigned char* cc1, unsigned char* cc2, unsigned char* cc3,
                  unsigned char* cc4, unsigned offset);
bool writeDvCcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned char cc1, unsigned char cc2,
                   unsigned char cc3, unsigned char cc4, bool busAddresses);
// DV header, VAUX source control and AAUX source control bytes of every
// sequence of a frame, for the field rate and stream type of a transmission.
bool patchDvBits(VxFieldRate fieldRate, dvCipFdf_t fdf, simpleSgl_s* sgl, unsigned count, unsigned offset,
                 fsvXmitProcess_t const* process);
// Bytes 3 and 4 of the VAUX source control packs of every sequence.
bool getDvVauxSrcControl(simpleSgl_s const* sgl, unsigned count, bool* a, bool* b, bool* c, bool* d);
bool setDvVauxSrcControl(simpleSgl_s* sgl, unsigned count, bool a, bool b, bool c, bool d);

bool readMpegTcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size, VxTcData* tc,
                    bool busAddresses, bool noGop);
unsigned writeMpegTcData(TcDataPipe const& pipe, VxFrameRate rate, bool noReorder, simpleSgl_s* sgl, unsigned count,
                         unsigned offset, unsigned* lastReference);
bool readAvcTcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size, VxTcData* tc, bool busAddresses,
                   AvcEs& avc);
unsigned writeAvcTcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, unsigned offset, AvcEs& avc);
bool readDnxhdTcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size, VxTcData* tc,
                     bool busAddresses);
unsigned writeDnxhdTcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, bool busAddresses);
bool readHdcamTcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size, VxTcData* tc,
                     bool busAddresses);
unsigned writeHdcamTcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, bool busAddresses);
bool readCcir601TcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size, VxTcData* tc,
                       bool busAddresses);
unsigned writeCcir601TcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, bool busAddresses);
