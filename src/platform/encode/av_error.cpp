/*
 * Joins the caller's words with libavutil's text for an error code, and sets the library's
 * process-wide log level.
 */
#include "platform/encode/av_error.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace tavro::platform {

std::string AvError(const std::string &what, int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return what + ": " + text;
}

void QuietMediaLibraryLog() { av_log_set_level(AV_LOG_ERROR); }

}  // namespace tavro::platform
