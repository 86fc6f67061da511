// What the elementary-stream lookups (MPEG-2 video, AVC) share to read a
// stream indexed as it is read from the file once: the index walk's parser
// reads through a window of the bytes it read last, and a host's read of a
// frame the walk has just passed is served from there.
//
// Threads: the caller holds the lock its walk runs under.
#pragma once

class BasicFileIO;
class EsWalkWindow;
class FileBitChunkParser;
class MediaIoBuf;
class MediaSampleInMovie;

namespace EsWalkReads {

// A new parser for the walk over file, chunkBytes at a time (0: the
// parser's default), reading through a window that it owns, returned in
// window, when the stream is indexed as it is read (see throughWindow);
// else it reads the file straight, and window is null.
FileBitChunkParser* newParser(BasicFileIO& file, unsigned chunkBytes, EsWalkWindow*& window);
// The walk's later reads come from file (another object of the same file),
// through a window from now on when the stream has come to be indexed as it
// is read (a file that grew over the bound).
void setFile(FileBitChunkParser& parser, EsWalkWindow*& window, BasicFileIO& file);
// Whether the walk over file reads through a window: for a stream indexed
// as it is read, whose host reads each frame just after the walk passed it.
// Not for a stream counted when it opens, which is walked whole before any
// host reads it, so that a window would only copy its bytes once more; nor
// for a stream served under a URL, which has no size that says where its
// bytes end, which the window needs to let go of bytes a cut file lost.
bool throughWindow(BasicFileIO& file);
// The sample's bytes (its one chunk) into buffer, sized as a read of the
// file sizes it, when window (null: none) holds them all and the file still
// does; false otherwise, with nothing done. A validated read goes through
// the file layer, which validates it.
bool read(EsWalkWindow* window, MediaSampleInMovie const& sample, MediaIoBuf& buffer);

}  // namespace EsWalkReads
