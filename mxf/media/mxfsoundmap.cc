// The sound reader clip: a sound descriptor (with its WAVE, AES3 and MPEG
// audio forms) becomes the clip's encoding, byte order, channel count,
// sample width and bit rate. The essence container decides the mapping;
// inside the PCM mappings the sound coding picks compressed audio carried
// in PCM words (AC-3, Dolby E) and AAC. A descriptor without a sample rate,
// channel count or sample width is repaired where the WAVE items allow it,
// and refused where nothing does.
#include <cstdint>

#include "audio/audiostreamdesc.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377sound.h"

namespace mxfsoundmap_detail {

using M = MxfTypes;

constexpr char kWhere[] = "MxfClipDesc::MxfClipDesc";

// How a container maps its sound.
enum class Layout {
  fixed,       // channels and sample width are the container's own
  fromDesc,    // channels and sample width from the descriptor
  widthOnly,   // sample width from the descriptor, channels left 0
  pcm,         // the PCM mapping, by sound coding
};

struct ContainerRow {
  M::KnownLabel container;
  Layout layout;
  MediaEncodingType encoding;
  MediaEndian endian;
  unsigned channels, bitsPerUnit;  // fixed layout only
};
constexpr ContainerRow kContainers[] = {
    {M::d10Map, Layout::fixed, encodingAes3, endianLittle, 8, 32},
    {M::dvMap, Layout::fromDesc, encodingDv, endianBig, 0, 0},
    {M::DnxHDMap, Layout::widthOnly, encodingDnxhd, endianLittle, 0, 0},
    {M::alawMap, Layout::fromDesc, encodingALaw, endianLittle, 0, 0},
    {M::aesBwfMap, Layout::pcm, encodingPcm, endianLittle, 0, 0},
    {M::aiffContainer, Layout::pcm, encodingPcm, endianBig, 0, 0},
};

ContainerRow const* findContainer(M::KnownLabel container) {
  for (ContainerRow const& r : kContainers)
    if (r.container == container) return &r;
  return nullptr;
}

// The sound codings the PCM mappings tell apart; any other is plain PCM.
enum class Coding { compressed, aac };
struct CodingRow {
  M::KnownLabel coding;
  Coding kind;
  char const* name;  // of compressed audio, for its message
};
constexpr CodingRow kCodings[] = {
    {M::kl1169, Coding::compressed, "AC-3"},
    {M::DolbyE, Coding::compressed, "Dolby-E"},
    {M::kl1175, Coding::aac, nullptr},
};

CodingRow const* findCoding(M::KnownLabel coding) {
  for (CodingRow const& r : kCodings)
    if (r.coding == coding) return &r;
  return nullptr;
}

// The AES3 element of D-10 sound: eight channel slots, at most 24 bits of
// audio in each sample.
constexpr unsigned kAes3Slots = 8;
constexpr unsigned kAes3MaxBits = 24;

constexpr unsigned kAacFrameSamples = 1024;
constexpr unsigned kAssumedBlockAlign = 4;
constexpr unsigned kAssumedRate = 48000;

// A quotient in 64 bits that a 32-bit field holds; 0 (not derivable) for a
// zero divisor or a quotient the field cannot hold.
unsigned fitQuotient(unsigned long long dividend, unsigned long long divisor) {
  if (divisor == 0) return 0;
  unsigned long long q = dividend / divisor;
  return q <= UINT32_MAX ? static_cast<unsigned>(q) : 0;
}

char const* objPath(MxfClipDesc const& clip) {
  char const* path = clip.getNativeObj().getPath(nullptr);
  return path ? path : "";
}

OpResult note(OpResult::Type type, unsigned line, char const* text = nullptr) {
  return OpResult(type, 1, mxfOpSubsystem, OpCodeLocation("mxfsoundmap", kWhere, line), text);
}

}  // namespace mxfsoundmap_detail

MxfMediaClip::MxfMediaClip(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfSoundDescNode& desc,
                         OpResult& result)
    : MxfClipDesc(track, containmentEmbedded), index_(index) {
  initReader(desc, clip);
  mapSoundDesc(desc, desc.getAudioCoding(), result);
}

void MxfMediaClip::setAes3Declared(unsigned channels, unsigned bits) {
  namespace d = mxfsoundmap_detail;
  bool const fits = channels >= 1 && channels <= d::kAes3Slots && bits >= 1 && bits <= d::kAes3MaxBits;
  aes3Channels_ = fits ? channels : 0;
  aes3Bits_ = fits ? bits : 0;
}

bool MxfMediaClip::getExtraParam(unsigned* values, unsigned count) const {
  if (getEncoding() != encodingAes3 || aes3Channels_ == 0 || count < 2) return false;
  values[0] = aes3Channels_;
  values[1] = aes3Bits_;
  return true;
}

void MxfMediaClip::mapSoundDesc(MxfSoundDescNode& desc, MxfTypes::KnownLabel const coding, OpResult& result) {
  namespace d = mxfsoundmap_detail;
  using M = MxfTypes;
  if (getSampleRate() < 2) {
    errorMsg("%s: sample rate is %s; assuming 48khz\n", d::objPath(*this), desc.getAudioRate().toString().get());
    setSampleRate(d::kAssumedRate);
    setTicksPerSample(1);
  }
  initLookup().discard();
  initMediaId();

  d::ContainerRow const* mapping = d::findContainer(desc.getEsContainer());
  if (!mapping) {
    result = d::note(OpResult::WarningType, __LINE__);
    return;
  }
  setEncoding(mapping->encoding);
  setEndian(mapping->endian);
  unsigned channels = 0, bitsPerUnit = 0;
  switch (mapping->layout) {
    case d::Layout::fixed:
      channels = mapping->channels;
      bitsPerUnit = mapping->bitsPerUnit;
      // The element's slots are fixed; the descriptor says which of them
      // the essence uses and how wide its samples are.
      setAes3Declared(desc.getChannelCount(), desc.getQuantBits());
      if (mxfDebug.on(mxfDbgAesIsPcm)) setEncoding(encodingPcm);
      break;
    case d::Layout::fromDesc:
      channels = desc.getChannelCount();
      bitsPerUnit = desc.getQuantBits();
      break;
    case d::Layout::widthOnly: bitsPerUnit = desc.getQuantBits(); break;
    case d::Layout::pcm: {
      d::CodingRow const* sound = d::findCoding(coding);
      if (sound && sound->kind == d::Coding::compressed) {
        // Compressed audio in PCM words: the block align holds one word per
        // channel, each of the quantization bits rounded up to bytes.
        unsigned long long const q = desc.getQuantBits();
        MxfAesDescNode const* aes = dynamic_cast<MxfAesDescNode const*>(&desc);
        unsigned long long blockAlign = aes ? aes->getBlockAlign() : 0;
        if (blockAlign == 0 && q == 0) {
          warningMsg("Warning: %s %s track missing block align and bits per unit elements.\n", d::objPath(*this),
                     sound->name);
          blockAlign = d::kAssumedBlockAlign;
        }
        if (blockAlign == 0) {
          blockAlign = q * 2 / 8;
          channels = 2;
        } else {
          // No sample width, or a block align below one word, gives no
          // channel: the clip is refused below.
          channels = d::fitQuotient(blockAlign, (q + 7) / 8);
        }
        bitsPerUnit = d::fitQuotient(blockAlign * 8, channels);
      } else {
        if (sound && sound->kind == d::Coding::aac) {
          setEncoding(encodingAac);
          // One AAC frame per sample.
          if (getTicksPerSample() == 1) setTicksPerSample(d::kAacFrameSamples);
          setEndian(endianLittle);
        }
        channels = desc.getChannelCount();
        bitsPerUnit = desc.getQuantBits();
      }
      break;
    }
  }

  // A WAVE descriptor's byte rate gives the missing one of the two.
  unsigned const rate = getSampleRate();
  MxfWaveDescNode const* wave = desc.getId() == M::waveEssence ? dynamic_cast<MxfWaveDescNode const*>(&desc) : nullptr;
  if ((bitsPerUnit == 0) != (channels == 0) && wave && wave->getAvgBytesPerSec() != 0) {
    unsigned long long const bits = static_cast<unsigned long long>(wave->getAvgBytesPerSec()) * 8;
    if (bitsPerUnit == 0) {
      bitsPerUnit = d::fitQuotient(bits, static_cast<unsigned long long>(channels) * rate);
      errorMsg("%s: bits/sample=0, calculation yeilds %d\n", d::objPath(*this), static_cast<int>(bitsPerUnit));
    } else {
      channels = d::fitQuotient(bits, static_cast<unsigned long long>(bitsPerUnit) * rate);
      errorMsg("%s: channels=0, calculation yeilds %d\n", d::objPath(*this), static_cast<int>(channels));
    }
  }
  if (bitsPerUnit == 0 || channels == 0) {
    FormatStr text("%s: bits/sample=%d, channels=%d; no recovery possible\n", d::objPath(*this),
                   static_cast<int>(bitsPerUnit), static_cast<int>(channels));
    result = d::note(OpResult::ErrorType, __LINE__, text.get());
    return;
  }
  // The one bound of every sound description the library builds: a
  // descriptor beyond it (channel counts in the thousands, a rate in GHz)
  // describes no sound this library can hold.
  AudioStreamDesc::Description beyond;
  if (AudioStreamDesc::beyondLimits(rate, bitsPerUnit, channels, beyond)) {
    FormatStr text("%s: %s", d::objPath(*this), beyond.text);
    result = d::note(OpResult::ErrorType, __LINE__, text.get());
    return;
  }
  setChannels(channels);
  setBitsPerUnit(bitsPerUnit);
  setChroma(chromaNone);
  setMaxBitsPerSample(bitsPerUnit);

  unsigned bitRate = getBitrate();
  if (getEncoding() == encodingDv) {
    bitRate = 0;
  } else {
    if (getEncoding() == encodingAac) {
      if (desc.getId() == M::mpegAudioEssence) bitRate = desc.getUint32(M::MpegAudioBitRate);
      else if (desc.getId() == M::waveEssence) bitRate = 0;
    }
    if (bitRate == 0) {
      unsigned const ticks = getTicksPerSample();
      unsigned long long const bits = static_cast<unsigned long long>(bitsPerUnit) * rate * channels;
      bitRate = ticks ? static_cast<unsigned>(bits / ticks) : 0;
    }
  }
  setBitrate(bitRate);

  edits_.resize(1);  // a reader clip has its edit whether or not the movie is morphing
  long long length = getMxfClipLength();
  setLength(length > 0 ? static_cast<unsigned long long>(length) : 0);
  getEdit(0)->set(0, getLength(), false);
  result = OpResult();
  valid_ = true;
}
