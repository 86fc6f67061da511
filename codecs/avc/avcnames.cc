// Name tables of the AVC indexing parser.
#include "codecs/avc/avcnames.h"

#include "foundation/enummap.h"

namespace avcnames_detail {

using AvcParse::Level_idc;
using AvcParse::Nal_unit_type;

// Turns AVC syntax values into printable names. The argument's enum type selects the Names::get
// overload, which passes its table to mapOf and looks the value up in the resulting map. Each map
// is built on the first call and kept for the life of the program. That static belongs to the pair
// of enum type and table length, not to the array: a second table of the same enum and length
// would get the first one's map, so keep one table per enum.
template <class E, int N> EnumMap<E> const& mapOf(EnumPair<E> const (&pairs)[N]) {
  static EnumMap<E> const map(pairs, N);
  return map;
}

// Numbers are nal_unit_type values. Types 1, 5 and 19 share one syntax structure in the standard,
// so the idr and aux endings keep their names distinct. Types 14 to 18 have no entry.
EnumPair<Nal_unit_type> const kNalUnitTypes[] = {
    {"unspecified", Nal_unit_type(0)},
    {"slice_layer_without_partitioning_rbsp", Nal_unit_type(1)},
    {"slice_data_partition_a_layer_rbsp", Nal_unit_type(2)},
    {"slice_data_partition_b_layer_rbsp", Nal_unit_type(3)},
    {"slice_data_partition_c_layer_rbsp", Nal_unit_type(4)},
    {"slice_layer_without_partitioning_rbsp_idr", Nal_unit_type(5)},
    {"sei_rbsp", Nal_unit_type(6)},
    {"seq_parameter_set_rbsp", Nal_unit_type(7)},
    {"pic_parameter_set_rbsp", Nal_unit_type(8)},
    {"access_unit_delimiter_rbsp", Nal_unit_type(9)},
    {"end_of_seq_rbsp", Nal_unit_type(10)},
    {"end_of_stream_rbsp", Nal_unit_type(11)},
    {"filler_data_rbsp", Nal_unit_type(12)},
    {"seq_parameter_set_extension_rbsp", Nal_unit_type(13)},
    {"slice_layer_without_partitioning_rbsp_aux", Nal_unit_type(19)},
};

// Keyed by the profile_idc value alone, so Constrained Baseline, which differs only in a
// constraint flag, reads as Baseline. 244, High 4:4:4 Predictive, has no entry.
EnumPair<Profile_idc> const kProfiles[] = {
    {"Baseline", Profile_idc(66)}, {"Main", Profile_idc(77)},      {"Extended", Profile_idc(88)},
    {"High", Profile_idc(100)},    {"High_10", Profile_idc(110)},  {"High_4_2_2", Profile_idc(122)},
    {"High_4_4_4", Profile_idc(144)},
};

// Keys are ten times the stream's level_idc: level 3.1 is coded 31 and listed as 310. Level 1b can
// share code 11 with level 1.1, so it has 111 beside 110. A raw level_idc must be scaled before it
// is looked up here.
EnumPair<Level_idc> const kLevels[] = {
    {"L1", Level_idc(100)},   {"L1b", Level_idc(111)},  {"L1.1", Level_idc(110)}, {"L1.2", Level_idc(120)},
    {"L1.3", Level_idc(130)}, {"L2", Level_idc(200)},   {"L2.1", Level_idc(210)}, {"L2.2", Level_idc(220)},
    {"L3", Level_idc(300)},   {"L3.1", Level_idc(310)}, {"L3.2", Level_idc(320)}, {"L4", Level_idc(400)},
    {"L4.1", Level_idc(410)}, {"L4.2", Level_idc(420)}, {"L5", Level_idc(500)},   {"L5.1", Level_idc(510)},
};

// Covers the whole range the standard allows, 0 to 3.
EnumPair<Chroma_format_idc> const kChromaFormats[] = {
    {"mono", Chroma_format_idc(0)},
    {"4:2:0", Chroma_format_idc(1)},
    {"4:2:2", Chroma_format_idc(2)},
    {"4:4:4", Chroma_format_idc(3)},
};

// Table E-1 sample aspect ratios, width:height.
EnumPair<Aspect_ratio_idc> const kAspectRatios[] = {
    {"?aspect", Aspect_ratio_idc(0)}, {"1:1", Aspect_ratio_idc(1)},     {"12:11", Aspect_ratio_idc(2)},
    {"10:11", Aspect_ratio_idc(3)},   {"16:11", Aspect_ratio_idc(4)},   {"40:33", Aspect_ratio_idc(5)},
    {"24:11", Aspect_ratio_idc(6)},   {"20:11", Aspect_ratio_idc(7)},   {"32:11", Aspect_ratio_idc(8)},
    {"80:33", Aspect_ratio_idc(9)},   {"18:11", Aspect_ratio_idc(10)},  {"15:11", Aspect_ratio_idc(11)},
    {"64:33", Aspect_ratio_idc(12)},  {"160:99", Aspect_ratio_idc(13)}, {"4:3", Aspect_ratio_idc(14)},
    {"3:2", Aspect_ratio_idc(15)},    {"2:1", Aspect_ratio_idc(16)},    {"Extended", Aspect_ratio_idc(255)},
};

// 5 is the standard's value for an unspecified format, hence the question mark. The field has
// three bits, but 6 and 7 are reserved and have no entry.
EnumPair<Video_format> const kVideoFormats[] = {
    {"Component", Video_format(0)}, {"PAL", Video_format(1)}, {"NTSC", Video_format(2)},
    {"SECAM", Video_format(3)},     {"MAC", Video_format(4)}, {"?vidfmt", Video_format(5)},
};

}  // namespace avcnames_detail

namespace AvcParse {

char const* Names::get(Nal_unit_type v) { return avcnames_detail::mapOf(avcnames_detail::kNalUnitTypes).mapValueForced(v); }
char const* Names::get(Profile_idc v) { return avcnames_detail::mapOf(avcnames_detail::kProfiles).mapValueForced(v); }
char const* Names::get(Level_idc v) { return avcnames_detail::mapOf(avcnames_detail::kLevels).mapValueForced(v); }
char const* Names::get(Chroma_format_idc v) {
  return avcnames_detail::mapOf(avcnames_detail::kChromaFormats).mapValueForced(v);
}
char const* Names::get(Aspect_ratio_idc v) {
  return avcnames_detail::mapOf(avcnames_detail::kAspectRatios).mapValueForced(v);
}
char const* Names::get(Video_format v) { return avcnames_detail::mapOf(avcnames_detail::kVideoFormats).mapValueForced(v); }
// Of the overloads here, this is the one a plain integer converts to: get(77) gives "t", not
// "Main". Cast a raw number to its enum first.
char const* Names::get(bool v) { return v ? "t" : "f"; }

}  // namespace AvcParse
