/*
 * Maps damage and reader kinds to string literals, so a caller may keep the pointer and must not
 * free it.
 */
#include "file/file_damage.h"

namespace tavro {

const char *FileDamageKindName(FileDamageKind kind) {
  switch (kind) {
    case FileDamageKind::ForeignBytes: return "foreign bytes";
    case FileDamageKind::OversizeFrame: return "frame over the limit";
    case FileDamageKind::CutFrame: return "cut frame";
    case FileDamageKind::IndexStopped: return "index stopped";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "?";
}

const char *FileReaderKindName(FileReaderKind reader) {
  switch (reader) {
    case FileReaderKind::Video: return "video";
    case FileReaderKind::Audio: return "audio";
    case FileReaderKind::Index: return "index";
  }
  return "?";
}

}  // namespace tavro
