// The largest pictures and frame rates the writer encodes.
#pragma once

namespace tavro::writer {

inline constexpr int kMaxPictureSide = 4096;
inline constexpr int kMaxFps = 240;

}  // namespace tavro::writer
