// The extractors (mxfudextract.cc): each reads one header-metadata set and
// stores the known values it finds in the user-data set with its plain
// store (no write-back), and answers whether the set holds what it looks
// for.
#pragma once

class MxfSmdNode;
class MxfUserDataSet;

namespace mxfudextract {

bool extractVbiMask(MxfUserDataSet const& ud, MxfSmdNode const& set);
bool extractDNxHDValues(MxfUserDataSet const& ud, MxfSmdNode const& set);
bool extractFirstFrame(MxfUserDataSet const& ud, MxfSmdNode const& set);
bool extractClipProperties(MxfUserDataSet const& ud, MxfSmdNode const& set);
bool extractSoftwareVersion(MxfUserDataSet const& ud, MxfSmdNode const& set);
bool extractMaterialPkgUmid(MxfUserDataSet const& ud, MxfSmdNode const& set);
bool extractMpegValues(MxfUserDataSet const& ud, MxfSmdNode const& set);

}  // namespace mxfudextract
