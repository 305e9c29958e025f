// The public header from C++: the same layout as C sees, and every export a
// C-linkage function of the declared type.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "api/header_layout.h"
#include "tavro_mp4play.h"

namespace {

// Mirrors tavro_c_header_layout field by field. A field added to TavroHeaderLayout has to be set
// in both functions, because the test compares the whole struct and l starts out uninitialised.
TavroHeaderLayout CxxLayout() {
  TavroHeaderLayout l;
  l.sys_head = sizeof(TavroSysHead);
  l.sys_stream_type = offsetof(TavroSysHead, nStreamType);
  l.frame_head = sizeof(TavroFrameHead);
  l.frame_num = offsetof(TavroFrameHead, nFrameNum);
  l.frame_second = offsetof(TavroFrameHead, nSecond);
  l.frame_microsecond = offsetof(TavroFrameHead, nMicrosecond);
  l.frame_length = offsetof(TavroFrameHead, nLength);
  l.frame_width = offsetof(TavroFrameHead, wWidth);
  l.frame_height = offsetof(TavroFrameHead, wHeight);
  l.key_pos = sizeof(TavroKeyFramePos);
  l.key_file_pos = offsetof(TavroKeyFramePos, nFilePos);
  l.dec_info = sizeof(TavroDecFrameInfo);
  l.dec_info_type = offsetof(TavroDecFrameInfo, nType);
  l.rect = sizeof(TavroRect);
  l.rect_bottom = offsetof(TavroRect, bottom);
  l.draw_context = sizeof(TavroDrawContext);
  l.draw_height = offsetof(TavroDrawContext, height);
  return l;
}

TEST(PublicHeader, CAndCxxAgreeOnTheRecordLayout) {
  TavroHeaderLayout c;
  // The fill makes a field that the C side forgets to set hold 0xEE bytes, which can't match a
  // real size or offset.
  std::memset(&c, 0xEE, sizeof c);
  tavro_c_header_layout(&c);
  const TavroHeaderLayout cxx = CxxLayout();
  // Comparing raw bytes works because the members are all size_t, which leaves no padding between
  // them.
  EXPECT_EQ(0, std::memcmp(&c, &cxx, sizeof c));
  // The comparison above would still pass if both languages saw the same wrong layout, so a few
  // values are also pinned to fixed numbers.
  EXPECT_EQ(c.frame_head, 36u);
  EXPECT_EQ(c.frame_length, 20u);
  EXPECT_EQ(c.key_file_pos, 8u);
  EXPECT_EQ(c.dec_info_type, 12u);
  // The signatures are checked when the C file is compiled. The call makes the test binary depend
  // on that function and confirms that its pointers are non-null.
  EXPECT_TRUE(tavro_c_callbacks_typecheck());
}

// Spot checks of declared types: the widths a 64-bit caller depends on.
static_assert(std::is_same_v<decltype(&TAVRO_MP4Play_Play), TAVRO_BOOL(TAVRO_CALL *)(uint32_t, TAVRO_HWND)>);
// Comparing the full pointer type means that a changed parameter, result or calling convention
// stops the build instead of failing at run time.
static_assert(std::is_same_v<decltype(&TAVRO_MP4Play_RigisterDrawFun),
                             TAVRO_BOOL(TAVRO_CALL *)(uint32_t, TavroDrawCallBack, TAVRO_USER)>);
static_assert(std::is_same_v<decltype(&TAVRO_MP4Play_SetSourceBufCallBack),
                             TAVRO_BOOL(TAVRO_CALL *)(uint32_t, uint32_t, TavroSourceBufCallBack,
                                                      TAVRO_USER, TAVRO_USER)>);
static_assert(std::is_same_v<decltype(&TAVRO_MP4Play_GetPlayPos), float(TAVRO_CALL *)(uint32_t)>);
static_assert(std::is_same_v<decltype(&TAVRO_MP4Play_AutoSync), TAVRO_BOOL(TAVRO_CALL *)(TAVRO_BOOL)>);
static_assert(std::is_same_v<decltype(&TAVRO_MP4Play_StopSound), TAVRO_BOOL(TAVRO_CALL *)(void)>);
static_assert(sizeof(TAVRO_USER) == sizeof(void *) && sizeof(TAVRO_HWND) == sizeof(void *));

}  // namespace
