// Name tables of the MPEG-4 visual header values and the header trace's
// debug variable.
#include "codecs/mpeg4/mpeg4names.h"

#include "foundation/enummap.h"

// Turns decoded MPEG-4 visual header values into short texts for the header trace. Each Names::get
// overload hands its own constant table to lookup, which wraps it in an EnumMap on the first call
// and answers from that map afterwards. The visual object sequence, visual object and group of VOP
// decoders test the debug variable through traceHeaders() before they build their text, so with
// the trace off they look up no names.
DebuggerOn mpeg4HdrFields("mpeg4HdrFields", 0, DebuggerTypes::Init());

namespace mpeg4names_detail {

using namespace Mpeg4Parse;

// Used for the flags of a group of VOP: closed_gov true and broken_link false print as
// "closed=t,broken=f".
EnumPair<bool> const kBool[] = {{"t", true}, {"f", false}};

// The field has 2 bits, so the first four rows cover whatever a decode can store; the last row is
// for a plane that was not decoded.
EnumPair<Mp4VopCodingType> const kVopCoding[] = {
    {"I", vopI}, {"P", vopP}, {"B", vopB}, {"S", vopS}, {"?", vopCodingAbsent}};

// The enum names only 4:2:0 and the absent value, hence the casts. All four codes of the 2-bit
// field have a row, so a reserved code shows its number in the trace.
EnumPair<Mpeg4ChromaFormat> const kChroma[] = {
    {"reserved0", Mpeg4ChromaFormat(0)}, {"4:2:0", chromaFormat420}, {"reserved2", Mpeg4ChromaFormat(2)},
    {"reserved3", Mpeg4ChromaFormat(3)}, {"?chroma", chromaFormatAbsent}};

EnumPair<Mpeg4VideoObjectLayerShape> const kShape[] = {
    {"rect", shapeRectangular}, {"binary", shapeBinary}, {"binaryonly", shapeBinaryOnly},
    {"greyscale", shapeGreyscale}, {"?shape", shapeAbsent}};

// The field has 4 bits but codes 6 to 14 have no row and print "?", which keeps them apart from
// "?aspect", a field never decoded. "extPAR" (15) says only that the ratio is given explicitly,
// not what it is.
EnumPair<Mpeg4AspectRatioInfo> const kAspect[] = {
    {"forbidden", Mpeg4AspectRatioInfo(0)}, {"1:1", Mpeg4Parse::aspectRatioSquare}, {"12:11", Mpeg4AspectRatioInfo(2)},
    {"10:11", Mpeg4AspectRatioInfo(3)},     {"16:11", Mpeg4AspectRatioInfo(4)}, {"40:33", Mpeg4AspectRatioInfo(5)},
    {"extPAR", aspectRatioExtendedPar},     {"?aspect", aspectRatioAbsent}};

// The field has 8 bits; codes from 15 up have no row and print "?".
EnumPair<Mpeg4VideoObjectType> const kObjectType[] = {
    {"reserved0", Mpeg4VideoObjectType(0)},
    {"Simple", videoObjectSimple},
    {"SimpleScalable", Mpeg4VideoObjectType(2)},
    {"Core", Mpeg4VideoObjectType(3)},
    {"Main", Mpeg4VideoObjectType(4)},
    {"Nbit", Mpeg4VideoObjectType(5)},
    {"BasicAnim2DTexture", Mpeg4VideoObjectType(6)},
    {"Anim2DMesh", Mpeg4VideoObjectType(7)},
    {"SimpleFace", Mpeg4VideoObjectType(8)},
    {"StillScalableTexture", Mpeg4VideoObjectType(9)},
    {"AdvancedRealTimeSimple", Mpeg4VideoObjectType(10)},
    {"CoreScalable", Mpeg4VideoObjectType(11)},
    {"AdvancedCodingEfficiency", Mpeg4VideoObjectType(12)},
    {"AdvancedScalableTexture", Mpeg4VideoObjectType(13)},
    {"SimpleFBA", Mpeg4VideoObjectType(14)},
    {"?type", videoObjectTypeAbsent}};

// Complete for the 3-bit field. VideoSignalType::toString reads it only when the video_signal_type
// bit is set; code 2 then prints "fmt=NTSC".
EnumPair<Mpeg4VideoFormat> const kVideoFormat[] = {
    {"Component", Mpeg4VideoFormat(0)}, {"PAL", Mpeg4VideoFormat(1)},       {"NTSC", Mpeg4VideoFormat(2)},
    {"SECAM", Mpeg4VideoFormat(3)},     {"MAC", Mpeg4VideoFormat(4)},       {"Unspecified", Mpeg4VideoFormat(5)},
    {"reserved6", Mpeg4VideoFormat(6)}, {"reserved7", Mpeg4VideoFormat(7)}, {"?fmt", videoFormatAbsent}};

// Codes 6 to 12 and 14 of the 4-bit field have no row and print "?".
EnumPair<Mpeg4VisualObjectType> const kVisualType[] = {
    {"reserved0", Mpeg4VisualObjectType(0)},   {"Video", visualObjectVideo},
    {"Stilltexture", visualObjectStillTexture}, {"Mesh", Mpeg4VisualObjectType(3)},
    {"FBA", Mpeg4VisualObjectType(4)},         {"3Dmesh", Mpeg4VisualObjectType(5)},
    {"reserved13", Mpeg4VisualObjectType(13)}, {"reserved15", Mpeg4VisualObjectType(15)},
    {"?type", visualObjectTypeAbsent}};

// profile_and_level_indication (Annex G); no row for an absent profile.
EnumPair<Mp4ProfileId> const kProfile[] = {
    {"SimpleL1", Mp4ProfileId(0x01)},
    {"SimpleL2", Mp4ProfileId(0x02)},
    {"SimpleL3", Mp4ProfileId(0x03)},
    {"SimpleScaleL1", Mp4ProfileId(0x11)},
    {"SimpleScaleL2", Mp4ProfileId(0x12)},
    {"CoreL1", Mp4ProfileId(0x21)},
    {"CoreL2", Mp4ProfileId(0x22)},
    {"MainL2", Mp4ProfileId(0x32)},
    {"MainL3", Mp4ProfileId(0x33)},
    {"MainL4", Mp4ProfileId(0x34)},
    {"NbitL2", Mp4ProfileId(0x42)},
    {"ScaleTextureL1", Mp4ProfileId(0x51)},
    {"SimpleFaceAnimL1", Mp4ProfileId(0x61)},
    {"SimpleFaceAnimL2", Mp4ProfileId(0x62)},
    {"SimpleFbaL1", Mp4ProfileId(0x63)},
    {"SimpleFbaL2", Mp4ProfileId(0x64)},
    {"BasicAnimTextureL1", Mp4ProfileId(0x71)},
    {"BasicAnimTextureL2", Mp4ProfileId(0x72)},
    {"HybridL1", Mp4ProfileId(0x81)},
    {"HybridL2", Mp4ProfileId(0x82)},
    {"AdvRealTimeSimpleL1", Mp4ProfileId(0x91)},
    {"AdvRealTimeSimpleL2", Mp4ProfileId(0x92)},
    {"AdvRealTimeSimpleL3", Mp4ProfileId(0x93)},
    {"AdvRealTimeSimpleL4", Mp4ProfileId(0x94)},
    {"CoreScalableL1", Mp4ProfileId(0xA1)},
    {"CoreScalableL2", Mp4ProfileId(0xA2)},
    {"CoreScalableL3", Mp4ProfileId(0xA3)},
    {"AdvCodingEfficiencyL1", Mp4ProfileId(0xB1)},
    {"AdvCodingEfficiencyL2", Mp4ProfileId(0xB2)},
    {"AdvCodingEfficiencyL3", Mp4ProfileId(0xB3)},
    {"AdvCodingEfficiencyL4", Mp4ProfileId(0xB4)},
    {"AdvCoreL1", Mp4ProfileId(0xC1)},
    {"AdvCoreL2", Mp4ProfileId(0xC2)},
    {"AdvScalableTextureL1", Mp4ProfileId(0xD1)},
    {"AdvScalableTextureL2", Mp4ProfileId(0xD2)},
    {"AdvScalableTextureL3", Mp4ProfileId(0xD3)},
    {"SimpleStudioL1", Mp4ProfileId(0xE1)},
    {"SimpleStudioL2", Mp4ProfileId(0xE2)},
    {"SimpleStudioL3", Mp4ProfileId(0xE3)},
    {"SimpleStudioL4", Mp4ProfileId(0xE4)},
    {"CoreStudioL1", Mp4ProfileId(0xE5)},
    {"CoreStudioL2", Mp4ProfileId(0xE6)},
    {"CoreStudioL3", Mp4ProfileId(0xE7)},
    {"CoreStudioL4", Mp4ProfileId(0xE8)},
    {"AdvSimpleL0", Mp4ProfileId(0xF0)},
    {"AdvSimpleL1", Mp4ProfileId(0xF1)},
    {"AdvSimpleL2", Mp4ProfileId(0xF2)},
    {"AdvSimpleL3", Mp4ProfileId(0xF3)},
    {"AdvSimpleL4", Mp4ProfileId(0xF4)},
    {"AdvSimpleL5", Mp4ProfileId(0xF5)},
    {"FineGrainScalableL0", Mp4ProfileId(0xF8)},
    {"FineGrainScalableL1", Mp4ProfileId(0xF9)},
    {"FineGrainScalableL2", Mp4ProfileId(0xFA)},
    {"FineGrainScalableL3", Mp4ProfileId(0xFB)},
    {"FineGrainScalableL4", Mp4ProfileId(0xFC)},
    {"FineGrainScalableL5", Mp4ProfileId(0xFD)},
};
// Catches a row dropped or added by accident; it does not notice a wrong or repeated code. Change
// the number together with the table.
static_assert(sizeof kProfile / sizeof kProfile[0] == 56, "one row per profile and level");

// The map of a table, made on first use (a function-local static: its
// construction is guarded).
template <class E, int N> char const* lookup(EnumPair<E> const (&table)[N], E v) {
  // There is one map per pair of E and N, not per table: a second table with the same enum and the
  // same row count would be answered from whichever map was built first. Keep one table per type.
  static EnumMap<E> const map(table, N);
  // Callers pass the result straight to a %s, so a value without a row must still yield a text.
  return map.mapValueForced(v);
}

}  // namespace mpeg4names_detail

namespace Mpeg4Parse {

// Unscoped enums convert to bool, so an enum without an overload of its own would compile and land
// here: spriteGmc (2) would print "t". Add an overload and a table before printing a new enum
// type.
char const* Names::get(bool v) { return mpeg4names_detail::lookup(mpeg4names_detail::kBool, v); }
char const* Names::get(Mp4VopCodingType v) { return mpeg4names_detail::lookup(mpeg4names_detail::kVopCoding, v); }
char const* Names::get(Mpeg4ChromaFormat v) { return mpeg4names_detail::lookup(mpeg4names_detail::kChroma, v); }
char const* Names::get(Mpeg4VideoObjectLayerShape v) { return mpeg4names_detail::lookup(mpeg4names_detail::kShape, v); }
char const* Names::get(Mpeg4AspectRatioInfo v) { return mpeg4names_detail::lookup(mpeg4names_detail::kAspect, v); }
char const* Names::get(Mpeg4VideoObjectType v) { return mpeg4names_detail::lookup(mpeg4names_detail::kObjectType, v); }
char const* Names::get(Mpeg4VideoFormat v) { return mpeg4names_detail::lookup(mpeg4names_detail::kVideoFormat, v); }
// The static type of the argument picks the table: 1 is "Video" here but "Simple" as a
// Mpeg4VideoObjectType.
char const* Names::get(Mpeg4VisualObjectType v) { return mpeg4names_detail::lookup(mpeg4names_detail::kVisualType, v); }
// A sequence with profile 0x01 is traced as "vos SimpleL1"; an absent profile, or a code between
// the listed levels such as 0x04, gives "vos ?".
char const* Names::get(Mp4ProfileId v) { return mpeg4names_detail::lookup(mpeg4names_detail::kProfile, v); }

}  // namespace Mpeg4Parse
