// The FourCC factory, which installs itself into the atom model as its file
// loads (qtatomfactory.cc).
#pragma once

// The link anchor of the factory's file: the media object's anchor calls it,
// so a static link that keeps the format keeps the factory.
void forceLinkQtAtomFactory();
