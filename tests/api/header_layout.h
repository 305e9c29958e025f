/* Sizes and offsets of the public records as one compiler saw them, so the
 * C and the C++ view of the header can be compared. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavroHeaderLayout {
  size_t sys_head, sys_stream_type;
  size_t frame_head, frame_num, frame_second, frame_microsecond, frame_length, frame_width,
      frame_height;
  size_t key_pos, key_file_pos;
  size_t dec_info, dec_info_type;
  size_t rect, rect_bottom;
  size_t draw_context, draw_height;
} TavroHeaderLayout;

void tavro_c_header_layout(TavroHeaderLayout *out);
int tavro_c_callbacks_typecheck(void);

#ifdef __cplusplus
}
#endif
