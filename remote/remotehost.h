// What the server host program calls besides the service loop: copies of
// its own, clean-up before it ends, and the settings of the file-name
// conversion.
#pragma once

// Starts a copy from source to destination on a copy thread that nobody
// polls; the copy thread disposes of the copier when the copy ends. The
// source is used as given; properties (null or empty: none) go to the
// destination's clips; embedded asks for embedded essence, otherwise
// discrete files.
void startBackgroundCopy(char const* source, char const* destination, bool replace, char const* clipProperties,
                         bool embedded);
// Closes and destroys every movie and every copier whose copy was handed to
// a copy thread (cancelling running copies).
void prepareForShutdown();
// Whether convertFilename resolves host names to IPv4 addresses (on at
// start-up).
void setResolveHostnames(bool on);
