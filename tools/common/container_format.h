// Recognising the files people pass to the tools by mistake: a container
// of another format (an MP4 from a phone, a clip from a desktop recorder)
// has a signature in its first bytes, and naming it turns "does not open"
// into what to do about it.
#pragma once

#include <string>

namespace tavro::tools {

// The name of the format whose signature opens the file ("MP4",
// "Matroska/WebM", "MPEG transport stream" ...), or empty when the file
// starts with no signature this knows (or cannot be read).
std::string ForeignFormat(const std::string &path);

// What to tell the user about a file of another format, e.g. "x.mp4 is an
// MP4 file, not a recording: make one with `tavro-mux convert x.mp4 -o
// x.rec`"; empty when the file has no known signature. Images and other
// files that hold no video get no conversion hint.
std::string ForeignFormatMessage(const std::string &path);

}  // namespace tavro::tools
