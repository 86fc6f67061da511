// Which item of a descriptive metadata set names a child set: the DMS-1
// table of child type, parent type and reference item, and the one child
// kind of the library's own scheme.
#include "mxf/sets/smpte377dms.h"

namespace smpte377dmstable_detail {
using M = MxfTypes;

constexpr unsigned key4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// Set types of the parents that some children depend on.
constexpr unsigned kAnyParent = 0;
constexpr unsigned kProduction = key4(1, 0x01, 1, 0);
constexpr unsigned kClip = key4(1, 0x01, 2, 0);
constexpr unsigned kScene = key4(1, 0x01, 3, 0);
constexpr unsigned kClassification = key4(1, 0x17, 4, 0);
constexpr unsigned kContactsList = key4(1, 0x19, 1, 0);
constexpr unsigned kAddress = key4(1, 0x1B, 1, 0);
constexpr unsigned kDeviceParameters = key4(1, 0x1E, 1, 0);

struct ChildItem {
  unsigned child;    // the child's set type
  unsigned parent;   // the parent's set type, or kAnyParent
  M::KnownLabel item;
};

// Rows for one child type are tried in order; the first whose parent fits
// names the item. Framework children, the old set types and a device
// parameters child have no row.
ChildItem const kDms1Items[] = {
    {key4(1, 0x10, 1, 0), kAnyParent, M::titlesSet},
    {key4(1, 0x11, 1, 0), kAnyParent, M::IdentificationSets},
    {key4(1, 0x12, 1, 0), kAnyParent, M::GroupSets},
    {key4(1, 0x13, 1, 0), kAnyParent, M::BrandingSets},
    {key4(1, 0x14, 1, 0), kAnyParent, M::EventSets},
    {key4(1, 0x14, 2, 0), kAnyParent, M::PublicationSets},
    {key4(1, 0x15, 1, 0), kAnyParent, M::AwardSets},
    {key4(1, 0x16, 1, 0), kAnyParent, M::CaptionDescriptionSets},
    {key4(1, 0x17, 1, 0), kAnyParent, M::annotationSets},
    {key4(1, 0x17, 2, 0), kScene, M::SettingPeriodSetsScene},
    {key4(1, 0x17, 2, 0), kProduction, M::SettingPeriodSetsProduction},
    {key4(1, 0x17, 3, 0), kAnyParent, M::ScriptingSets},
    {key4(1, 0x17, 4, 0), kAnyParent, M::ClassificationSets},
    {key4(1, 0x17, 5, 0), kClip, M::ShotSetsClip},
    {key4(1, 0x17, 5, 0), kScene, M::ShotSetsScene},
    {key4(1, 0x17, 6, 0), kAnyParent, M::KeyPointSets},
    {key4(1, 0x17, 8, 0), kAnyParent, M::CueWordsSetAnnotation},
    {key4(1, 0x18, 1, 0), kAnyParent, M::ParticipantRoleSets},
    {key4(1, 0x19, 1, 0), kAnyParent, M::contactListSet},
    {key4(1, 0x1A, 2, 0), kAnyParent, M::PersonSets},
    {key4(1, 0x1A, 3, 0), kAnyParent, M::OrgSetsRole},
    {key4(1, 0x1A, 4, 0), kAnyParent, M::LocationSets},
    {key4(1, 0x1B, 1, 0), kAnyParent, M::AddressSets},
    {key4(1, 0x1B, 2, 0), kAnyParent, M::communicationsSets},
    {key4(1, 0x1C, 1, 0), kAnyParent, M::ContractSets},
    {key4(1, 0x1C, 2, 0), kAnyParent, M::RightsSets},
    {key4(1, 0x1D, 1, 0), kAnyParent, M::ImageFormatSet},
    {key4(1, 0x1F, 1, 0), kClassification, M::NameValueSetsClassification},
    {key4(1, 0x1F, 1, 0), kContactsList, M::NameValueSetsContact},
    {key4(1, 0x1F, 1, 0), kAddress, M::NameValueSetsAddress},
    {key4(1, 0x1F, 1, 0), kDeviceParameters, M::NameValueSetsDeviceParameters},
    {key4(1, 0x20, 1, 0), kAnyParent, M::ProcessingSet},
    {key4(1, 0x20, 2, 0), kAnyParent, M::ProjectSet},
};

// The library's scheme: its name-value sets.
constexpr unsigned kVxNameValue = key4(1, 0x02, 1, 0);
}  // namespace smpte377dmstable_detail

MxfTypes::KnownLabel MxfDmsNode::getChildItem(KnownLabel parentKey, unsigned parentType, KnownLabel childKey,
                                             unsigned childType) {
  using namespace smpte377dmstable_detail;
  if (childKey == vxDmsSet) return childType == kVxNameValue ? vxNameValueSets : keyUnknown;
  if (childKey != smpteDmsSet) return keyUnknown;
  for (ChildItem const& row : kDms1Items) {
    if (row.child != childType) continue;
    // A parent's type means a DMS-1 type only in a DMS-1 set.
    if (row.parent == kAnyParent || (parentKey == smpteDmsSet && row.parent == parentType)) return row.item;
  }
  return keyUnknown;
}
