#include "common/container_format.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace tavro::tools {

namespace {

// Enough for every signature below, the transport stream's third packet
// included.
constexpr size_t kProbeBytes = 3 * 188 + 1;

struct Probe {
  const std::vector<uint8_t> &bytes;

  bool Has(size_t at, const char *text) const {
    const size_t n = std::strlen(text);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
  }
  bool HasBytes(size_t at, std::initializer_list<uint8_t> want) const {
    if (bytes.size() < at + want.size()) return false;
    size_t i = at;
    for (uint8_t b : want)
      if (bytes[i++] != b) return false;
    return true;
  }
};

struct Format {
  const char *name;    // as ForeignFormat returns it
  const char *phrase;  // as a sentence says it: "an MP4 file"
  bool media;          // holds audio or video that tavro-mux convert can take
};

// The format of the first bytes, or nullptr.
const Format *Recognise(const std::vector<uint8_t> &bytes) {
  static const Format kMp4{"MP4", "an MP4 file", true},
      kQuickTime{"QuickTime", "a QuickTime file", true},
      kMatroska{"Matroska/WebM", "a Matroska/WebM file", true}, kAvi{"AVI", "an AVI file", true},
      kWav{"WAV", "a WAV file", true},
      kTransport{"MPEG transport stream", "an MPEG transport stream", true},
      kProgram{"MPEG program stream", "an MPEG program stream", true},
      kFlv{"FLV", "an FLV file", true}, kOgg{"Ogg", "an Ogg file", true},
      kAsf{"ASF/WMV", "an ASF/WMV file", true}, kMp3{"MP3", "an MP3 file", true},
      kH264{"H.264", "a raw H.264 stream", true}, kJpeg{"JPEG", "a JPEG image", false},
      kPng{"PNG", "a PNG image", false}, kGif{"GIF", "a GIF image", false},
      kBmp{"BMP", "a BMP image", false};
  const Probe p{bytes};
  // ISO base media: a box size, then the box type.
  if (p.Has(4, "ftyp")) return p.Has(8, "qt  ") ? &kQuickTime : &kMp4;
  if (p.Has(4, "moov") || p.Has(4, "mdat") || p.Has(4, "wide") || p.Has(4, "free"))
    return &kQuickTime;
  if (p.HasBytes(0, {0x1A, 0x45, 0xDF, 0xA3})) return &kMatroska;
  if (p.Has(0, "RIFF") && p.Has(8, "AVI ")) return &kAvi;
  if (p.Has(0, "RIFF") && p.Has(8, "WAVE")) return &kWav;
  // One sync byte is common by chance; three packets in a row are not.
  if (bytes.size() > 2 * 188 && bytes[0] == 0x47 && bytes[188] == 0x47 && bytes[376] == 0x47)
    return &kTransport;
  if (p.HasBytes(0, {0x00, 0x00, 0x01, 0xBA})) return &kProgram;
  if (p.Has(0, "FLV\x01")) return &kFlv;
  if (p.Has(0, "OggS")) return &kOgg;
  if (p.HasBytes(0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11})) return &kAsf;
  if (p.Has(0, "ID3")) return &kMp3;
  // An Annex B stream that opens with a sequence parameter set or an
  // access unit delimiter.
  if ((p.HasBytes(0, {0, 0, 0, 1}) && bytes.size() > 4 && ((bytes[4] & 0x1F) == 7 || (bytes[4] & 0x1F) == 9)) ||
      (p.HasBytes(0, {0, 0, 1}) && bytes.size() > 3 && ((bytes[3] & 0x1F) == 7 || (bytes[3] & 0x1F) == 9)))
    return &kH264;
  if (p.HasBytes(0, {0xFF, 0xD8, 0xFF})) return &kJpeg;
  if (p.HasBytes(0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return &kPng;
  if (p.Has(0, "GIF87a") || p.Has(0, "GIF89a")) return &kGif;
  if (p.Has(0, "BM") && bytes.size() >= 14) return &kBmp;
  return nullptr;
}

const Format *RecogniseFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> bytes(kProbeBytes);
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return Recognise(bytes);
}

// "clips/x.mp4" -> "clips/x.rec"; a name without an extension gets one.
std::string RecordingName(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_extension ? path.substr(0, dot) : path) + ".rec";
}

// Quotes a path for the shell only when it needs it, so the usual command
// reads as typed.
std::string ShellWord(const std::string &path) {
  const bool plain = !path.empty() && path.find_first_not_of(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/+,:@%") == std::string::npos;
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string ForeignFormat(const std::string &path) {
  const Format *f = RecogniseFile(path);
  return f ? f->name : "";
}

std::string ForeignFormatMessage(const std::string &path) {
  const Format *f = RecogniseFile(path);
  if (!f) return "";
  std::string text = path + " is " + f->phrase + ", not a recording";
  if (f->media)
    text += ": make one with `tavro-mux convert " + ShellWord(path) + " -o " +
            ShellWord(RecordingName(path)) + "`";
  return text;
}

}  // namespace tavro::tools
