/* The public header as a C11 compiler sees it: the records must have the
 * same layout as in C++, and every callback type must accept a function
 * written in plain C. */

/* Names a Windows-style header of the caller's may already define: the
 * public header must neither define nor need them. It is included first,
 * so it also proves that it needs no other header before it. */
typedef double BOOL;
typedef char HWND;
typedef struct { char c; } RECT;
typedef float DWORD;
#define CALLBACK nonsense
#define WINAPI nonsense

#include "tavro_mp4play.h"

#include <stddef.h>

#include "api/header_layout.h"

_Static_assert(sizeof(TavroSysHead) == 28, "system header");
_Static_assert(sizeof(TavroFrameHead) == 36, "frame header");
_Static_assert(sizeof(TavroKeyFramePos) == 12, "key-frame entry");
_Static_assert(sizeof(TavroDecFrameInfo) == 20, "decode frame info");
_Static_assert(sizeof(TavroRect) == 16, "rectangle");
_Static_assert(sizeof(TAVRO_BOOL) == 4, "BOOL results are 32-bit");
_Static_assert(sizeof(TAVRO_HWND) == sizeof(void *), "window handles are pointer-wide");
_Static_assert(sizeof(TAVRO_USER) == sizeof(void *), "user values carry a pointer");
_Static_assert(offsetof(TavroFrameHead, nLength) == 20, "nLength at 20");
_Static_assert(offsetof(TavroFrameHead, wWidth) == 24, "wWidth at 24");
_Static_assert(offsetof(TavroFrameHead, nReserved2) == 32, "nReserved2 at 32");

static void TAVRO_CALL c_display(int32_t port, uint8_t *buf, int32_t size, int32_t w, int32_t h,
                                 int32_t stamp, int32_t type, int32_t reserved) {
  (void)port, (void)buf, (void)size, (void)w, (void)h, (void)stamp, (void)type, (void)reserved;
}
static void TAVRO_CALL c_dec(int32_t port, const uint8_t *buf, int32_t size,
                             const TavroDecFrameInfo *info, int32_t r1, int32_t r2) {
  (void)port, (void)buf, (void)size, (void)info, (void)r1, (void)r2;
}
static void TAVRO_CALL c_dec_ex(int32_t port, const uint8_t *buf, int32_t size,
                                const TavroDecFrameInfo *info, int32_t r) {
  (void)port, (void)buf, (void)size, (void)info, (void)r;
}
static void TAVRO_CALL c_fast_back_end(int32_t port) { (void)port; }
static void TAVRO_CALL c_draw(int32_t port, TavroDrawContext *dc, TAVRO_USER user) {
  (void)port, (void)dc, (void)user;
}
static void TAVRO_CALL c_draw_ex(int32_t port, TavroDrawContext *dc, int32_t w, int32_t h,
                                 TAVRO_USER user) {
  (void)port, (void)dc, (void)w, (void)h, (void)user;
}
static void TAVRO_CALL c_file_ref(uint32_t port, TAVRO_USER user) { (void)port, (void)user; }
static void TAVRO_CALL c_source_buf(int32_t port, uint32_t remain, TAVRO_USER u1, TAVRO_USER u2) {
  (void)port, (void)remain, (void)u1, (void)u2;
}

/* Assigning each function to its type makes a C compiler check the
 * signatures (an incompatible pointer is a constraint violation). */
int tavro_c_callbacks_typecheck(void) {
  TavroDisplayCallBack display = c_display;
  TavroDecCallBack dec = c_dec;
  TavroDecCallBackEx dec_ex = c_dec_ex;
  TavroFastBackEndCallBack fast_back_end = c_fast_back_end;
  TavroDrawCallBack draw = c_draw;
  TavroDrawCallBackEx draw_ex = c_draw_ex;
  TavroFileRefCallBack file_ref = c_file_ref;
  TavroSourceBufCallBack source_buf = c_source_buf;
  return display && dec && dec_ex && fast_back_end && draw && draw_ex && file_ref && source_buf;
}

void tavro_c_header_layout(TavroHeaderLayout *out) {
  out->sys_head = sizeof(TavroSysHead);
  out->sys_stream_type = offsetof(TavroSysHead, nStreamType);
  out->frame_head = sizeof(TavroFrameHead);
  out->frame_num = offsetof(TavroFrameHead, nFrameNum);
  out->frame_second = offsetof(TavroFrameHead, nSecond);
  out->frame_microsecond = offsetof(TavroFrameHead, nMicrosecond);
  out->frame_length = offsetof(TavroFrameHead, nLength);
  out->frame_width = offsetof(TavroFrameHead, wWidth);
  out->frame_height = offsetof(TavroFrameHead, wHeight);
  out->key_pos = sizeof(TavroKeyFramePos);
  out->key_file_pos = offsetof(TavroKeyFramePos, nFilePos);
  out->dec_info = sizeof(TavroDecFrameInfo);
  out->dec_info_type = offsetof(TavroDecFrameInfo, nType);
  out->rect = sizeof(TavroRect);
  out->rect_bottom = offsetof(TavroRect, bottom);
  out->draw_context = sizeof(TavroDrawContext);
  out->draw_height = offsetof(TavroDrawContext, height);
}
