// The sample description atom and the video, sound, text, MPEG-2 and
// unknown descriptions.
#include "quicktime/qtdesc/qtsampledesc.h"

#include <cstddef>
#include <cstring>

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qttimecodedesc.h"

namespace qtsampledesc_detail {

// Room for the fixed fields of any kind, a font name and a terminator.
unsigned const encodeSlack = 16 + 72 + 256 + 8;

// Pairs a media type with the function that builds its description. createDesc scans these rows
// for the type findMediaType returns.
struct KindRow {
  QtAtomIdType mediaType;
  QtSampleDesc* (*make)(QtAtomSampleDesc const& owner, unsigned index);
};

// Gives the constructor of each kind one common function pointer type, so that it can sit in a
// KindRow. The object comes from new and belongs to the caller.
template <class D> QtSampleDesc* makeDesc(QtAtomSampleDesc const& owner, unsigned index) {
  return new D(owner, index);
}

// A media type without a row here becomes a QtUnknownSampleDesc in createDesc, so a new kind needs
// a row as well as a class.
KindRow const kinds[] = {
    {qtFourCC("vide"), makeDesc<QtVideoSampleDesc>}, {qtFourCC("soun"), makeDesc<QtAudioSampleDesc>},
    {qtFourCC("text"), makeDesc<QtTextSampleDesc>},  {qtFourCC("tmcd"), makeDesc<QtTimecodeSampleDesc>},
    {qtFourCC("m2v "), makeDesc<QtMpeg2SampleDesc>},
};

// Reads a big-endian value without consuming it, so 00 00 00 56 gives 86. Four bytes must be
// readable at p; the callers check the length first.
uint32_t peek32(unsigned char const* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace qtsampledesc_detail

// ---- QtSampleDesc ----

QtSampleDesc::QtSampleDesc(QtAtomSampleDesc const& owner, unsigned fixedSize, unsigned dataRefIndex)
    : m_size(fixedSize), m_dataRefIndex(static_cast<uint16_t>(dataRefIndex)), m_owner(owner) {}

// The owner is held by reference and is not released here: the atom owns its descriptions, not the
// other way round.
QtSampleDesc::~QtSampleDesc() = default;

// Setting the value already held returns before write() is called on the owner, so a call that
// changes nothing leaves the atom alone.
void QtSampleDesc::setFormat(QtAtomIdType format) const {
  if (format == m_format) return;
  m_owner.write();
  nonConst()->m_format = format;
}

void QtSampleDesc::setDataRefIndex(unsigned index) const {
  if (index == m_dataRefIndex) return;
  m_owner.write();
  nonConst()->m_dataRefIndex = static_cast<uint16_t>(index);
}

// Must follow a change to the extension data. m_size goes into the entry's head, limits what
// encodeSized copies and is summed by descBytes, so a stale value would cut the entry or leave the
// atom's size wrong.
unsigned QtSampleDesc::updateSize() const {
  unsigned size = getFixedSize() + getExtensionSize();
  if (size != m_size) {
    m_owner.write();
    nonConst()->m_size = size;
  }
  return m_size;
}

// Compares the format alone; size and data reference index do not count. The video and sound
// versions call this first and then add their own fields.
bool QtSampleDesc::operator==(QtSampleDesc const& other) const { return m_format == other.m_format; }

// Reads the 16 bytes that open an entry of any kind. The decode methods here call it first,
// because their own fields start right after it.
void QtSampleDesc::decodeHead(QtAtomBuffer& buf) {
  m_size = BaseQtAtom::decodeUint32(buf);
  m_format = BaseQtAtom::decodeUint32(buf);
  m_reserved.decode(buf);
  m_dataRefIndex = BaseQtAtom::decodeUint16(buf);
}

// Writes m_size as it stands, so updateSize() must have run before this if the extension data
// changed.
void QtSampleDesc::encodeHead(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_size));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_format));
  m_reserved.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_dataRefIndex));
}

std::string QtSampleDesc::headString() const {
  return FormatStr("sz=%d,fmt=%s,idx=%d", static_cast<int>(m_size), QtIdName(m_format).render(), m_dataRefIndex).get();
}

// Makes the entry take exactly m_size bytes, whatever encode() produces: longer output is cut and
// shorter output is filled up. With m_size 100 and 90 bytes encoded, 10 more are appended. The
// caller's buffer must have room for m_size bytes.
void QtSampleDesc::encodeSized(QtAtomBuffer& buf) const {
  // Sized above m_size because encode() may write more than the entry will keep; the surplus has
  // to land in the scratch buffer, not in the caller's.
  QtAtomBuffer scratch(m_size + getKeptBytes() + qtsampledesc_detail::encodeSlack);
  encode(scratch);
  unsigned n = scratch.nOccupied() < m_size ? scratch.nOccupied() : m_size;
  memcpy(buf.ptrEnd(), scratch.ptrData(), n);
  // The bytes are already in place from the memcpy, so this call just advances the end of the
  // buffer over them.
  buf.append(n, false);
  if (n < m_size) buf.append(m_size - n, true);
}

// ---- Video ----

QtVideoSampleDesc::QtVideoSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex)
    : QtSampleDesc(owner, 86, dataRefIndex) {}

// Checks the 16-byte table header by peeking and consumes nothing until every test has passed. On
// failure the buffer still stands at the start of the table, which lets decode() keep all of those
// bytes through keepRest.
bool QtVideoSampleDesc::decodeColorTable(QtAtomBuffer& buf) {
  unsigned char const* start = buf.ptrData();
  unsigned avail = buf.nOccupied();
  if (avail < 16) {
    errorMsg("Error: expected color table type 'ctab'; decoded '%s'\n", "");
    return false;
  }
  // The type follows a four-byte size, which is not consulted; the table's length is worked out
  // from its entry count below.
  QtAtomIdType type = qtsampledesc_detail::peek32(start + 4);
  if (type != qtFourCC("ctab")) {
    errorMsg("Error: expected color table type 'ctab'; decoded '%s'\n", QtIdName(type).render());
    return false;
  }
  uint32_t seed = qtsampledesc_detail::peek32(start + 8);
  if (seed != 0) {
    errorMsg("Error: expected color table seed to be 0; decoded %d\n", static_cast<int>(seed));
    return false;
  }
  unsigned flags = (unsigned(start[12]) << 8) | start[13];
  if (flags != 0x8000) {
    errorMsg("Error: expected color table flags to be 0x8000; decoded 0x%x\n", flags);
    return false;
  }
  // The file stores the index of the last entry, not the count: 0x00FF means 256 entries, which
  // take 16 + 8 * 256 = 2064 bytes. The sum is done in unsigned, so 0xFFFF gives 65536 rather than
  // wrapping to 0.
  unsigned count = ((unsigned(start[14]) << 8) | start[15]) + 1;
  unsigned long long bytes = 16ull + 8ull * count;
  if (bytes > avail) {
    errorMsg("Error: color table of %u entries does not fit its sample description\n", count);
    return false;
  }
  m_colorEntries = count;
  m_colorTable.decode(buf, static_cast<unsigned>(bytes));
  return true;
}

// Reads 86 bytes of fixed fields, the size the constructor starts with, then an optional color
// table, then extensions up to the end of the entry. The buffer must end where the entry ends,
// since whatever is left is taken as extension data.
bool QtVideoSampleDesc::decode(QtAtomBuffer& buf) {
  decodeHead(buf);
  m_version = BaseQtAtom::decodeUint16(buf);
  m_revision = BaseQtAtom::decodeUint16(buf);
  m_vendor = BaseQtAtom::decodeUint32(buf);
  m_temporalQuality = BaseQtAtom::decodeUint32(buf);
  m_spatialQuality = BaseQtAtom::decodeUint32(buf);
  m_width = BaseQtAtom::decodeUint16(buf);
  m_height = BaseQtAtom::decodeUint16(buf);
  m_hRes = BaseQtAtom::decodeUint32(buf);
  m_vRes = BaseQtAtom::decodeUint32(buf);
  m_dataSize = BaseQtAtom::decodeUint32(buf);
  m_frameCount = BaseQtAtom::decodeUint16(buf);
  m_compressorName.decode(buf);
  m_depth = BaseQtAtom::decodeUint16(buf);
  // Read as signed because the sign carries meaning: a negative id such as -1 says no table
  // follows, while 0 or above says one is stored right here.
  m_colorTableId = BaseQtAtom::decodeInt16(buf);
  if (m_colorTableId >= 0 && !decodeColorTable(buf)) {
    // The rest stays as read, so the entry is written back unchanged.
    keepRest(buf);
    // QtAtomSampleDesc::decode does not look at this result, so the entry stays in the list with
    // its fixed fields filled in and its extensions undecoded.
    return false;
  }
  m_ext.decode(buf, buf.nOccupied());
  if (!m_ext.isEmpty()) {
    unsigned fields = m_ext.getNumFields(0);
    // The codes run opposite to the field counts: two fields give 1, one field gives 2, and
    // anything else gives 0 for not known. getNumFields and setFieldInfo use the same mapping.
    m_scanType = fields == 2 ? 1 : fields == 1 ? 2 : 0;
  }
  return true;
}

// Writes the fields in the order decode() reads them. m_rest holds what decode() could not
// interpret after a bad color table, so it goes where that table would have been.
void QtVideoSampleDesc::encode(QtAtomBuffer& buf) const {
  encodeHead(buf);
  // The casts here and below pick the encode overload and with it the number of bytes written, so
  // they must match the widths read in decode().
  for (uint16_t v : {m_version, m_revision}) BaseQtAtom::encode(buf, static_cast<unsigned short>(v));
  for (uint32_t v : {m_vendor, m_temporalQuality, m_spatialQuality}) BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  for (uint16_t v : {m_width, m_height}) BaseQtAtom::encode(buf, static_cast<unsigned short>(v));
  for (uint32_t v : {m_hRes, m_vRes, m_dataSize}) BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_frameCount));
  m_compressorName.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_depth));
  BaseQtAtom::encode(buf, static_cast<short>(m_colorTableId));
  m_colorTable.encode(buf);
  m_rest.encode(buf);
  m_ext.encode(buf);
  // Ends a list of extensions with four further bytes unless it already carries that much padding.
  // getExtensionSize counts these four bytes in each case, and encodeSized settles any difference
  // against m_size.
  if (!m_ext.isEmpty() && m_ext.getPaddingSize() < 4) buf.append(4, true);
}

// The extra 4 is room for the terminator that encode() appends, so 20 bytes of extensions count as
// 24. Without extensions there is no terminator either.
unsigned QtVideoSampleDesc::getExtensionSize() const { return m_ext.isEmpty() ? 0 : m_ext.getRawSize() + 4; }

// Compares what describes the picture format. Vendor, quality, compressor name, frame count and
// data reference are left out, and of the extensions just the scan type counts. Another kind of
// description fails the cast and is unequal.
bool QtVideoSampleDesc::operator==(QtSampleDesc const& other) const {
  auto const* o = dynamic_cast<QtVideoSampleDesc const*>(&other);
  return o && QtSampleDesc::operator==(other) && m_version == o->m_version && m_revision == o->m_revision &&
         m_width == o->m_width && m_height == o->m_height && m_hRes == o->m_hRes && m_vRes == o->m_vRes &&
         m_depth == o->m_depth && m_colorTableId == o->m_colorTableId && m_scanType == o->m_scanType;
}

// These fields have a fixed place in the entry, so the size stays the same and updateSize() is not
// needed. Each value is stored in 16 bits.
void QtVideoSampleDesc::set(unsigned width, unsigned height, unsigned depth) const {
  QtVideoSampleDesc* d = me();
  m_owner.write();
  d->m_width = static_cast<uint16_t>(width);
  d->m_height = static_cast<uint16_t>(height);
  d->m_depth = static_cast<uint16_t>(depth);
}

void QtVideoSampleDesc::setARES(unsigned version, unsigned cid, unsigned width, unsigned height, unsigned fields,
                                unsigned format) const {
  me()->m_ext.setARES(version, cid, width, height, fields, format);
  // A new extension makes the entry longer. Without this call encodeSized would still stop at the
  // old m_size and cut it off.
  updateSize();
}

void QtVideoSampleDesc::setAPRG(unsigned version, unsigned value) const {
  me()->m_ext.setAPRG(version, value);
  updateSize();
}

void QtVideoSampleDesc::setACLR(unsigned version, unsigned value) const {
  me()->m_ext.setACLR(version, value);
  updateSize();
}

void QtVideoSampleDesc::setCleanApertureDimensions(unsigned widthN, unsigned widthD, unsigned heightN,
                                                   unsigned heightD) const {
  me()->m_ext.setCleanAptInfo(widthN, widthD, heightN, heightD);
  updateSize();
}

void QtVideoSampleDesc::setPixelAspectRatio(unsigned hSpacing, unsigned vSpacing) const {
  me()->m_ext.setPixelAspectInfo(hSpacing, vSpacing);
  updateSize();
}

void QtVideoSampleDesc::setAvcDecoderInfo() const {
  me()->m_ext.setAvcDecoderInfo();
  updateSize();
}

void QtVideoSampleDesc::setColorInfo(QtAtomIdType type, ColorPrimaries p, ColorTransferFunction t,
                                     ColorMatrix m) const {
  me()->m_ext.setColorInfo(type, p, t, m);
  updateSize();
}

// Keeps m_scanType in step with the extension. getNumFields looks at m_scanType first, so a stale
// value there would hide the new field count.
void QtVideoSampleDesc::setFieldInfo(unsigned char fields, FieldDetail detail) const {
  me()->m_ext.setFieldInfo(fields, detail);
  me()->m_scanType = fields == 2 ? 1 : fields == 1 ? 2 : 0;
  updateSize();
}

bool QtVideoSampleDesc::setAvcSpsPps(unsigned spsLength, unsigned char const* sps, unsigned ppsLength,
                                     unsigned char const* pps) const {
  // Taken before the change, because the extension's size afterwards cannot show by itself whether
  // it grew.
  unsigned before = m_ext.getRawSize();
  bool ok = me()->m_ext.setAvcSpsPps(spsLength, sps, ppsLength, pps);
  // Called outright because parameter sets that fit the reserved room leave the size as it was,
  // and updateSize() calls write() just when the size changes.
  m_owner.write();
  // Sets larger than the room reserved for them grow the description.
  if (m_ext.getRawSize() > before) updateSize();
  return ok;
}

// A scan type set by decode() or setFieldInfo decides; the extension is asked when the type is 0.
unsigned QtVideoSampleDesc::getNumFields() const {
  if (m_scanType == 1) return 2;
  if (m_scanType == 2) return 1;
  return m_ext.getNumFields(1);
}

// Maps the format code to a number from 1 to 6, for example 'apcn' to 2. A result of 0 means the
// format is none of these.
unsigned QtVideoSampleDesc::getProresCompressionID() const {
  switch (m_format) {
    case qtFourCC("apch"): return 1;
    case qtFourCC("apcn"): return 2;
    case qtFourCC("apcs"): return 3;
    case qtFourCC("apco"): return 4;
    case qtFourCC("ap4h"): return 5;
    case qtFourCC("ap4x"): return 6;
    default: return 0;
  }
}

QtFraction QtVideoSampleDesc::getPixelAspectRatio() const {
  return QtFraction(m_ext.getPixelAspectRatioHSpacing(), m_ext.getPixelAspectRatioVSpacing());
}

// The "%*s" with an empty string prints as many spaces as indent says. Extensions go on a line of
// their own with the same indent.
void QtVideoSampleDesc::show(unsigned indent) const {
  FormatStr text("%*svideo: %s,v=%d,rev=%d,vendor=%s,q=%d/%d,%dx%d,res=0x%x/0x%x,frames=%d,name=%s,depth=%d,"
                 "ctab=%d,n=%d",
                 static_cast<int>(indent), "", headString().c_str(), m_version, m_revision, QtIdName(m_vendor).render(),
                 static_cast<int>(m_temporalQuality), static_cast<int>(m_spatialQuality), m_width, m_height, m_hRes,
                 m_vRes, m_frameCount, m_compressorName.getString(), m_depth, m_colorTableId,
                 static_cast<int>(m_colorEntries));
  if (!m_ext.isEmpty()) text.format(",\n%*sext=%s", static_cast<int>(indent), "", m_ext.toString().get());
  infoMsg("%s", text.get());
}

// ---- Sound ----

QtAudioSampleDesc::QtAudioSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex)
    : QtSampleDesc(owner, 52, dataRefIndex) {}

// The common part ends after 36 bytes; version 1 adds 16 bytes and version 2 adds 36, for totals
// of 52 and 72. If the entry is too short for its version's fields, they are not read and the
// remaining bytes go to the extension decoder.
bool QtAudioSampleDesc::decode(QtAtomBuffer& buf) {
  decodeHead(buf);
  m_version = BaseQtAtom::decodeUint16(buf);
  m_revision = BaseQtAtom::decodeUint16(buf);
  m_vendor = BaseQtAtom::decodeUint32(buf);
  m_channels = BaseQtAtom::decodeUint16(buf);
  m_sampleSize = BaseQtAtom::decodeUint16(buf);
  m_compressionId = BaseQtAtom::decodeInt16(buf);
  m_packetSize = BaseQtAtom::decodeUint16(buf);
  m_sampleRate = BaseQtAtom::decodeUint32(buf);
  if (m_version == 1 && buf.nOccupied() >= 16) {
    m_samplesPerPacket = BaseQtAtom::decodeUint32(buf);
    m_bytesPerPacket = BaseQtAtom::decodeUint32(buf);
    m_bytesPerFrame = BaseQtAtom::decodeUint32(buf);
    m_bytesPerSample = BaseQtAtom::decodeUint32(buf);
  } else if (m_version == 2 && buf.nOccupied() >= 36) {
    m_v2StructSize = BaseQtAtom::decodeUint32(buf);
    m_v2Rate = BaseQtAtom::decodeFloat64(buf);
    m_v2Channels = BaseQtAtom::decodeUint32(buf);
    // Skips a word that is constant in version 2; encode() writes 0x7F000000 in its place.
    BaseQtAtom::decodeUint32(buf);
    m_v2Bits = BaseQtAtom::decodeUint32(buf);
    m_v2Flags = BaseQtAtom::decodeUint32(buf);
    m_v2BytesPerPacket = BaseQtAtom::decodeUint32(buf);
    m_v2FramesPerPacket = BaseQtAtom::decodeUint32(buf);
  }
  m_ext.decode(buf, buf.nOccupied());
  return true;
}

// Must mirror decode() field by field, including the version-dependent block, since the extensions
// start directly after it.
void QtAudioSampleDesc::encode(QtAtomBuffer& buf) const {
  encodeHead(buf);
  for (uint16_t v : {m_version, m_revision}) BaseQtAtom::encode(buf, static_cast<unsigned short>(v));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_vendor));
  for (uint16_t v : {m_channels, m_sampleSize}) BaseQtAtom::encode(buf, static_cast<unsigned short>(v));
  BaseQtAtom::encode(buf, static_cast<short>(m_compressionId));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_packetSize));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_sampleRate));
  if (m_version == 1) {
    for (uint32_t v : {m_samplesPerPacket, m_bytesPerPacket, m_bytesPerFrame, m_bytesPerSample})
      BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  } else if (m_version == 2) {
    BaseQtAtom::encode(buf, static_cast<unsigned>(m_v2StructSize));
    BaseQtAtom::encode(buf, m_v2Rate);
    for (uint32_t v : {m_v2Channels, 0x7F000000u, m_v2Bits, m_v2Flags, m_v2BytesPerPacket, m_v2FramesPerPacket})
      BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  }
  m_ext.encode(buf);
}

// Returns the rate as 16.16 fixed point. Version 2 keeps the real rate in m_v2Rate, while its
// older field holds a plain 1.0, so the value is built from the double: 48000.0 becomes
// 0xBB800000. Any fraction of a hertz is dropped.
uint32_t QtAudioSampleDesc::getSampleRateFrac() const {
  if (m_version != 2) return m_sampleRate;
  double r = m_v2Rate;
  // Written as a negated test so that NaN, which fails every comparison, also ends up as 0. The
  // check has to come before the cast, which is undefined for values out of range; a rate of 96000
  // gives 0 here.
  if (!(r >= 0) || r > 65535.0) r = 0;  // what 16.16 cannot hold
  return static_cast<uint32_t>(r) << 16;
}

// The format code decides, not m_sampleSize, which setBitsPerSample sets to 16 even for 24-bit
// sound. A result of 0 means the samples are not read as integer PCM of a known size; this covers
// the floating-point formats too.
unsigned QtAudioSampleDesc::getBitsPerSample() const {
  switch (m_format) {
    case qtFourCC("in24"):
    case qtFourCC("ni24"): return 24;
    case qtFourCC("in32"): return 32;
    case qtFourCC("lpcm"): return m_version == 2 ? lpcmBits() : 16;
    case qtFourCC("dvca"):
    case qtFourCC("mp4a"):
    case qtFourCC("vdva"): return 16;
    case qtFourCC("twos"):
    case qtFourCC("sowt"):
      // Version 1 without compression gives the size through its packet bytes, so 2 bytes per
      // packet mean 16 bits.
      if (m_version == 1 && m_compressionId == 0) return getBytesPerPacket() * 8;
      // A version 0 description's sample size says 8 for 8-bit samples
      // (ffmpeg's signed 8-bit PCM): those are not read as 16-bit ones.
      return m_version == 0 && m_sampleSize == 8 ? 0 : 16;
    default: return 0;
  }
}

unsigned QtAudioSampleDesc::lpcmBits() const {
  // Interleaved signed integers, each sample in whole bytes with no
  // padding between them: what a PCM clip holds. Anything else is not
  // read as PCM rather than read as 16 bits.
  unsigned const bits = m_v2Bits;
  if (m_v2Flags & (lpcmFloat | lpcmNonInterleaved) || !(m_v2Flags & lpcmSignedInteger)) return 0;
  if (bits != 16 && bits != 24 && bits != 32) return 0;
  // Zero channels must be refused here, or an entry with 0 bytes per packet would pass the next
  // test.
  if (m_v2Channels == 0 || m_v2FramesPerPacket != 1) return 0;
  // Tells packed samples from padded ones: 24-bit stereo must take 3 * 2 = 6 bytes per packet, so
  // samples held in 4 bytes each, 8 per packet, are refused. The product is 64 bits wide so that a
  // huge channel count cannot wrap into a match.
  if (m_v2BytesPerPacket != (bits >> 3) * static_cast<unsigned long long>(m_v2Channels)) return 0;
  return bits;
}

// The flags count for 'lpcm' in version 2 alone, because decode() fills them in for that version
// and no other.
bool QtAudioSampleDesc::isFloatingPoint() const {
  if (m_format == qtFourCC("fl32") || m_format == qtFourCC("fl64")) return true;
  return m_format == qtFourCC("lpcm") && m_version == 2 && (m_v2Flags & lpcmFloat);
}

// Turns the description into version 2, whatever it was before. The format is not touched: the
// caller sets 'lpcm' with setFormat, and lpcmBits, isLittleEndian and isFloatingPoint heed the
// flags given here just for that format.
void QtAudioSampleDesc::setVersion2(double rate, unsigned channels, unsigned bits, unsigned flags,
                                    unsigned bytesPerPacket, unsigned framesPerPacket) const {
  m_owner.write();
  QtAudioSampleDesc* d = me();
  d->m_version = 2;
  // From here to the sample rate the older fields get the constants that version 2 prescribes; the
  // real values go into the m_v2 fields below.
  d->m_channels = 3;
  d->m_sampleSize = 16;
  d->m_compressionId = -2;
  d->m_packetSize = 0;
  d->m_sampleRate = 1u << 16;
  // Clears the version 1 fields so that leftovers cannot make two otherwise equal descriptions
  // differ in operator==.
  d->m_samplesPerPacket = d->m_bytesPerPacket = d->m_bytesPerFrame = d->m_bytesPerSample = 0;
  d->m_v2StructSize = 72;
  d->m_v2Rate = rate;
  d->m_v2Channels = channels;
  d->m_v2Bits = bits;
  d->m_v2Flags = flags;
  d->m_v2BytesPerPacket = bytesPerPacket;
  d->m_v2FramesPerPacket = framesPerPacket;
  updateSize();
}

// The order of precedence is the version 2 flags, then the extension, then the default of the
// format: little-endian for 'ni24' and 'sowt', big-endian for the others.
bool QtAudioSampleDesc::isLittleEndian() const {
  // Version 2 PCM says its byte order in its flags.
  if (m_format == qtFourCC("lpcm") && m_version == 2) return !(m_v2Flags & lpcmBigEndian);
  bool byDefault = m_format == qtFourCC("ni24") || m_format == qtFourCC("sowt");
  return m_ext.isEmpty() ? byDefault : m_ext.isLittleEndian(byDefault);
}

// Handles 24 and 16 bits; other sizes return false with nothing changed. For 24 bits the format
// argument is ignored. For 16 bits a format of 0 picks 'twos' or 'sowt' by byte order, 'mp4a' and
// 'dvca' are taken as given, and any other format returns false with the format code unchanged.
bool QtAudioSampleDesc::setBitsPerSample(unsigned bits, bool bigEndian, QtAtomIdType format) const {
  if (bits == 24) {
    m_owner.write();
    me()->m_sampleSize = 16;
    setFormat(qtFourCC("in24"));
    if (!bigEndian) {
      // 'in24' is big-endian by default, so little-endian samples are marked through an extension,
      // which isLittleEndian reads back. The entry grows by it, hence the updateSize().
      me()->m_ext.setLittleEndian();
      updateSize();
    }
    return true;
  }
  if (bits != 16) return false;
  m_owner.write();
  me()->m_sampleSize = 16;
  if (format == 0)
    setFormat(bigEndian ? qtFourCC("twos") : qtFourCC("sowt"));
  else if (format == qtFourCC("mp4a") || format == qtFourCC("dvca"))
    setFormat(format);
  else
    return false;
  return true;
}

void QtAudioSampleDesc::setMpeg4DecoderInfo(unsigned bitrate, unsigned sampleRate, unsigned channels) const {
  me()->m_ext.setMpeg4DecoderInfo(bitrate, sampleRate, channels);
  updateSize();
}

// Compares the bits per sample as worked out by getBitsPerSample, not the raw sample size field.
// Vendor and revision do not count.
bool QtAudioSampleDesc::operator==(QtSampleDesc const& other) const {
  auto const* o = dynamic_cast<QtAudioSampleDesc const*>(&other);
  return o && QtSampleDesc::operator==(other) && m_version == o->m_version && m_channels == o->m_channels &&
         getBitsPerSample() == o->getBitsPerSample() && m_compressionId == o->m_compressionId &&
         m_packetSize == o->m_packetSize && m_sampleRate == o->m_sampleRate &&
         m_samplesPerPacket == o->m_samplesPerPacket && m_bytesPerPacket == o->m_bytesPerPacket &&
         m_bytesPerFrame == o->m_bytesPerFrame && m_bytesPerSample == o->m_bytesPerSample &&
         m_v2StructSize == o->m_v2StructSize && m_v2Rate == o->m_v2Rate && m_v2Channels == o->m_v2Channels &&
         m_v2Bits == o->m_v2Bits && m_v2Flags == o->m_v2Flags && m_v2BytesPerPacket == o->m_v2BytesPerPacket &&
         m_v2FramesPerPacket == o->m_v2FramesPerPacket;
}

void QtAudioSampleDesc::show(unsigned indent) const {
  FormatStr text("%*saudio: %s,vendor=%s,ch=%d,bits=%d,%.3fkHz", static_cast<int>(indent), "", headString().c_str(),
                 QtIdName(m_vendor).render(), getChannels(), getBitsPerSample(), getSampleRate() / 1000.0);
  if (m_version == 1)
    text.format(",v1={%d,%d,%d,%d}", static_cast<int>(m_samplesPerPacket), static_cast<int>(m_bytesPerPacket),
                static_cast<int>(m_bytesPerFrame), static_cast<int>(m_bytesPerSample));
  else if (m_version == 2)
    text.format(",v2={%d,%.1f,%d,%d,0x%x,%d,%d}", static_cast<int>(m_v2StructSize), m_v2Rate,
                static_cast<int>(m_v2Channels), static_cast<int>(m_v2Bits), m_v2Flags,
                static_cast<int>(m_v2BytesPerPacket), static_cast<int>(m_v2FramesPerPacket));
  if (!m_ext.isEmpty()) text.format(",\n%*sext=%s", static_cast<int>(indent), "", m_ext.toString().get());
  infoMsg("%s", text.get());
}

// ---- Text ----

QtTextSampleDesc::QtTextSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex)
    : QtSampleDesc(owner, 16, dataRefIndex) {}

// The font name is optional and comes last, as a length byte followed by the characters.
// m_hasFontName tells an absent name from an empty one, so encode() writes a length byte of 0 only
// where one was read.
bool QtTextSampleDesc::decode(QtAtomBuffer& buf) {
  decodeHead(buf);
  m_displayFlags = BaseQtAtom::decodeUint32(buf);
  m_justification = BaseQtAtom::decodeUint32(buf);
  m_background.decode(buf);
  m_box.decode(buf);
  m_reserved8.decode(buf);
  m_fontNumber = BaseQtAtom::decodeUint16(buf);
  m_fontFace = BaseQtAtom::decodeUint16(buf);
  m_reserved3.decode(buf);
  m_foreground.decode(buf);
  m_hasFontName = buf.nOccupied() > 0;
  if (m_hasFontName) {
    unsigned n = BaseQtAtom::decodeUint8(buf);
    // A length byte may claim more than the entry holds: 20 with 5 bytes left takes those 5.
    if (n > buf.nOccupied()) n = buf.nOccupied();
    m_fontName.assign(reinterpret_cast<char const*>(buf.ptrData()), n);
    buf.removeInput(n);
  }
  // Bytes after the name are kept and written back.
  keepRest(buf);
  return true;
}

void QtTextSampleDesc::encode(QtAtomBuffer& buf) const {
  encodeHead(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_displayFlags));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_justification));
  m_background.encode(buf);
  m_box.encode(buf);
  m_reserved8.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_fontNumber));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_fontFace));
  m_reserved3.encode(buf);
  m_foreground.encode(buf);
  if (m_hasFontName) {
    // The length has to fit in one byte, so a longer name is cut at 255 characters. Together with
    // the length byte that makes 256, the room encodeSlack sets aside.
    unsigned n = m_fontName.size() > 255 ? 255 : static_cast<unsigned>(m_fontName.size());
    BaseQtAtom::encode(buf, static_cast<unsigned char>(n));
    memcpy(buf.ptrEnd(), m_fontName.data(), n);
    buf.append(n, false);
  }
  m_rest.encode(buf);
}

void QtTextSampleDesc::show(unsigned indent) const {
  infoMsg("%*stext: %s,font=%s", static_cast<int>(indent), "", headString().c_str(),
          m_hasFontName ? m_fontName.c_str() : "");
}

// ---- MPEG-2 ----

QtMpeg2SampleDesc::QtMpeg2SampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex)
    : QtSampleDesc(owner, 28, dataRefIndex) {}

// Interprets nothing past the head: 12 reserved bytes bring the fixed part to 28, and whatever
// follows is kept for encode() to write back.
bool QtMpeg2SampleDesc::decode(QtAtomBuffer& buf) {
  decodeHead(buf);
  m_reserved12.decode(buf);
  keepRest(buf);
  return true;
}

void QtMpeg2SampleDesc::encode(QtAtomBuffer& buf) const {
  encodeHead(buf);
  m_reserved12.encode(buf);
  m_rest.encode(buf);
}

void QtMpeg2SampleDesc::show(unsigned indent) const {
  infoMsg("%*smpeg-2: %s", static_cast<int>(indent), "", headString().c_str());
}

// ---- Unknown ----

QtUnknownSampleDesc::QtUnknownSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex)
    : QtSampleDesc(owner, 16, dataRefIndex) {}

// Needs just the 16-byte head, the least that QtAtomSampleDesc::decode accepts for an entry. That
// makes it fit to stand in for unlisted media types and for entries too short for their kind.
bool QtUnknownSampleDesc::decode(QtAtomBuffer& buf) {
  decodeHead(buf);
  keepRest(buf);
  return true;
}

void QtUnknownSampleDesc::encode(QtAtomBuffer& buf) const {
  encodeHead(buf);
  m_rest.encode(buf);
}

void QtUnknownSampleDesc::show(unsigned indent) const {
  infoMsg("%*sunknown: %s,%db", static_cast<int>(indent), "", headString().c_str(),
          static_cast<int>(m_rest.getSize()));
}

// ---- QtAtomSampleDesc ----

QtAtomSampleDesc::QtAtomSampleDesc(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("stsd"), parent, 16) {}

// The atom owns its descriptions, so pointers handed out by the add and get methods end with it.
QtAtomSampleDesc::~QtAtomSampleDesc() { clear(); }

// Deletes every description and leaves an empty list. decode() uses it too, so decoding again
// replaces the old entries and makes pointers to them invalid.
void QtAtomSampleDesc::clear() {
  for (QtSampleDesc* d : m_descs) delete d;
  m_descs.clear();
}

QtAtomIdType QtAtomSampleDesc::findMediaType() const {
  // Level by level upwards, so the walk always ends: the nearest media
  // handler decides; handlers of another type send the search higher.
  // ISO files leave the component type of the media's own handler 0, so a
  // handler of type 0 directly under "mdia" is a media handler too.
  for (BaseQtAtom const* level = getParent(); level; level = level->getParent()) {
    bool const media = level->getId() == qtFourCC("mdia");
    for (BaseQtAtom const* a = level->getChild(); a; a = a->getSibling()) {
      auto const* hdlr = a->getId() == qtFourCC("hdlr") ? dynamic_cast<QtAtomHandler const*>(a) : nullptr;
      // A handler of another type may sit nearer than the media's own, such as the data handler
      // under 'minf'. Its subtype names a data reference kind and would select the wrong
      // description, hence the test on the type.
      if (hdlr && (hdlr->getType() == qtFourCC("mhlr") || (media && hdlr->getType() == 0))) return hdlr->getSubtype();
    }
  }
  // No row in kinds has the type 0, so without a handler the entries are read as unknown.
  return 0;
}

// The index serves as the data reference index until decodeHead replaces it with the one in the
// file. The caller takes ownership of the result.
QtSampleDesc* QtAtomSampleDesc::createDesc(unsigned index) const {
  QtAtomIdType type = findMediaType();
  for (auto const& row : qtsampledesc_detail::kinds)
    if (row.mediaType == type) return row.make(*this, index);
  return new QtUnknownSampleDesc(*this, index);
}

// Reads the entries one at a time, each within its own declared size, and stops at the first whose
// size is below 16 or beyond what remains. The unread bytes then go to m_tail or stay in the
// buffer. Handlers higher up the tree must be decoded already, because createDesc picks the kind
// from them.
bool QtAtomSampleDesc::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  clear();
  m_tail.zero(0);
  unsigned long long left = bytesLeft(buf);
  // Takes the smaller of what the atom claims and what the buffer holds, so neither a large atom
  // size nor trailing data of a neighbor leads the loop astray.
  unsigned long long avail = left < buf.nOccupied() ? left : buf.nOccupied();
  if (avail < 8) return false;
  m_vf.decode(buf);
  // Held in 64 bits so that count * 16 cannot wrap: in 32 bits a count of 0x10000001 would give 16
  // and pass the test. With 40 bytes remaining, a count of 5 needs at least 80 and is refused.
  unsigned long long count = BaseQtAtom::decodeUint32(buf);
  unsigned long long remaining = avail - 8;
  // A count the atom cannot hold reads no entry; it is written back as it
  // was, with the bytes, so the atom comes back unchanged.
  m_countAsRead = count * 16 > remaining ? static_cast<uint32_t>(count) : 0;
  if (m_countAsRead) count = 0;
  for (unsigned long long i = 0; i < count; ++i) {
    if (remaining < 16) break;
    // Peeked, not consumed, because the description decodes its entry from the start and reads
    // this size again.
    uint32_t size = qtsampledesc_detail::peek32(buf.ptrData());
    if (size < 16 || size > remaining) break;
    QtSampleDesc* desc = createDesc(static_cast<unsigned>(i + 1));
    if (size < desc->getMinEntrySize()) {
      // Too short for its kind's fields: kept byte for byte.
      delete desc;
      desc = new QtUnknownSampleDesc(*this, static_cast<unsigned>(i + 1));
    }
    // Confines the description to its own entry. Several kinds take everything left in the buffer
    // as extensions or kept bytes, and would otherwise swallow the entries that follow.
    QtAtomBuffer entry(buf.ptrData(), size, QtAtomBuffer::Full);
    desc->decode(entry);
    // Advances by the declared size, however much the description made use of, so the next entry
    // starts at the right place.
    buf.removeInput(size);
    remaining -= size;
    m_descs.push_back(desc);
  }
  // When a description has encoded children, the bytes after the entries stay in buf instead of
  // being stored as tail data.
  if (!hasEncodedChildren()) m_tail.decode(buf, static_cast<unsigned>(remaining));
  return ok;
}

bool QtAtomSampleDesc::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  // The count as read applies while the list is empty; once a description is appended, the real
  // number is written.
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_descs.empty() ? m_countAsRead : m_descs.size()));
  for (QtSampleDesc const* d : m_descs) d->encodeSized(buf);
  m_tail.encode(buf);
  return true;
}

bool QtAtomSampleDesc::hasEncodedChildren() const {
  for (QtSampleDesc const* d : m_descs)
    if (d->hasEncodedChildren()) return true;
  return false;
}

// Summed in 64 bits; the callers that return 32 bits clamp the total afterwards.
unsigned long long QtAtomSampleDesc::descBytes() const {
  unsigned long long n = 0;
  for (QtSampleDesc const* d : m_descs) n += d->getSize();
  return n;
}

// The 8 bytes are version, flags and entry count. Descriptions and tail count as fixed when the
// atom has a child and as variable otherwise, so each byte is counted once in the sum of both.
// With an 8-byte header, no child and one 86-byte entry, that is 16 fixed plus 86 variable, 102 in
// all. Totals beyond 32 bits stop at 0xFFFFFFFF.
unsigned QtAtomSampleDesc::getFixedSize() const {
  unsigned long long n = getHeaderSize() + 8 + (getChild() ? descBytes() + m_tail.getSize() : 0);
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(n);
}

// Must test getChild() the same way as getFixedSize, or the entries would be counted twice or not
// at all.
unsigned long long QtAtomSampleDesc::getVariableSize() const {
  return getChild() ? 0 : descBytes() + m_tail.getSize();
}

unsigned QtAtomSampleDesc::getEncodeSize() const {
  unsigned long long n = getFixedSize() + getVariableSize();
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(n);
}

void QtAtomSampleDesc::show() const {
  AutoPtr<char> text = toString(m_vf);
  infoMsg("%s,desc[%d]=\n", text.get(), static_cast<int>(m_descs.size()));
  unsigned indent = numGeneration() * 2 + 2;
  for (QtSampleDesc const* d : m_descs) {
    d->show(indent);
    infoMsg("\n");
  }
}

// Takes ownership of desc, which must come from new, as clear() and removeDesc delete it.
void QtAtomSampleDesc::append(QtSampleDesc* desc) const {
  QtAtomSampleDesc* me = write();
  me->m_descs.push_back(desc);
}

// Finds the description by address, not by content, and deletes it, so the caller's pointer is
// dead after a true result. Null or a pointer not in the list returns false without calling
// write().
bool QtAtomSampleDesc::removeDesc(QtSampleDesc const* desc) const {
  for (size_t i = 0; desc && i < m_descs.size(); ++i) {
    if (m_descs[i] != desc) continue;
    QtAtomSampleDesc* me = write();
    delete me->m_descs[i];
    me->m_descs.erase(me->m_descs.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

// The atom keeps ownership of the returned description. An unknown path gets the index after the
// last alias; the alias itself is not created here.
QtVideoSampleDesc* QtAtomSampleDesc::addVideoDesc(char const* path) const {
  auto* d = new QtVideoSampleDesc(*this, findAliasIndex(path));
  append(d);
  return d;
}

QtAudioSampleDesc* QtAtomSampleDesc::addAudioDesc(char const* path) const {
  auto* d = new QtAudioSampleDesc(*this, findAliasIndex(path));
  append(d);
  return d;
}

// Uses its own position as the data reference index instead of looking up a path: with two
// descriptions present, the new one gets 3. The count is taken before append() adds it.
QtMpeg2SampleDesc* QtAtomSampleDesc::addMpeg2Desc() const {
  auto* d = new QtMpeg2SampleDesc(*this, getCount() + 1);
  append(d);
  return d;
}

QtTimecodeSampleDesc* QtAtomSampleDesc::addTimecodeDesc() const {
  auto* d = new QtTimecodeSampleDesc(*this, getCount() + 1);
  append(d);
  return d;
}

// Returns the 1-based index of the alias whose path matches, or the next free one. With aliases
// for a and b, looking up b gives 2 and c gives 3. Without a data reference atom the answer is 1,
// and a null path is treated as empty.
unsigned QtAtomSampleDesc::findAliasIndex(char const* path) const {
  BaseQtAtom const* stbl = getParent();
  BaseQtAtom const* minf = stbl ? stbl->getParent() : nullptr;
  BaseQtAtom const* dref = minf ? minf->findAtom("dinf.dref") : nullptr;
  if (!dref) return 1;
  PathParser parsed(path ? path : "");
  parsed.reroot();
  std::string wanted = parsed.getPath(true);
  for (unsigned n = 1;; ++n) {
    // Data reference indexes start at 1 while findAtom counts from 0. The first missing alias ends
    // the loop.
    auto const* alias = dynamic_cast<QtAtomDataAlias const*>(dref->findAtom("alis", n - 1));
    if (!alias) return n;
    if (alias->getPath() == wanted) return n;
  }
}

// Returns 0 when there is no such description; the indexes handed out by the add methods start at
// 1.
unsigned QtAtomSampleDesc::getDrefIndex(unsigned n) const {
  QtSampleDesc const* d = getDesc(n);
  return d ? d->getDataRefIndex() : 0;
}

// Returns null both when there is no description n and when it is of another kind, so callers must
// check the result. The three getters below work the same way.
QtVideoSampleDesc const* QtAtomSampleDesc::getVideoDesc(unsigned n) const {
  return dynamic_cast<QtVideoSampleDesc const*>(getDesc(n));
}

QtAudioSampleDesc const* QtAtomSampleDesc::getAudioDesc(unsigned n) const {
  return dynamic_cast<QtAudioSampleDesc const*>(getDesc(n));
}

QtMpeg2SampleDesc const* QtAtomSampleDesc::getMpeg2Desc(unsigned n) const {
  return dynamic_cast<QtMpeg2SampleDesc const*>(getDesc(n));
}

QtTimecodeSampleDesc const* QtAtomSampleDesc::getTimecodeDesc(unsigned n) const {
  return dynamic_cast<QtTimecodeSampleDesc const*>(getDesc(n));
}
