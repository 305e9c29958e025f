// --exact: a clip that starts on its picture in any container and player,
// without an edit list. The pictures from the start picture up to the next
// key frame are decoded (from the key frame before them) and encoded again
// with libx264 at the source's size, the first as a key frame; the rest of
// the clip is copied as it is. Only those few pictures lose anything.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/encode/h264_encoder.h"
#include "writer/recording_survey.h"

namespace tavro::writer {

// The access units for survey pictures [first, until), decoded from the
// key frame `key` on. False with error set when a picture does not decode.
bool EncodeExactStart(const std::string &input, const RecordingSurvey &survey, size_t key, size_t first,
                      size_t until, std::vector<platform::EncodedPicture> &out, std::string &error);

// The index of the first key frame after `first`, or `end` when there is
// none before it.
size_t NextKeyFrame(const RecordingSurvey &survey, size_t first, size_t end);

}  // namespace tavro::writer
