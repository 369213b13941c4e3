#pragma once

// The media player library (libmpv) and FFmpeg's libraries are opened on first use, not when the
// program starts: together they bring some two hundred shared libraries, whose loading and
// relocation would otherwise come before the first face and the first connect. The functions
// the program calls are defined here and forward to the library once it is open; where a library
// cannot be opened, the calls that start work fail (null handles, negative error codes) and the
// media features are unavailable, with one line in the log.

namespace morvex {

// Opens both libraries on a thread of its own, so that the first video or voice message does
// not wait for them on the thread that asked. Returns at once; later calls do nothing.
void preloadMediaLibraries();

} // namespace morvex
