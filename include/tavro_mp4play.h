/*
 * tavro_mp4play.h - playback engine for surveillance recordings and live
 * streams: 64 independent players ("ports") behind a flat C interface.
 *
 * Self-contained C; usable from C and C++. Every export takes the port
 * (0..63) first; a port above 63 makes it fail without effect.
 */
#ifndef TAVRO_MP4PLAY_H
#define TAVRO_MP4PLAY_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of the exports and the callbacks: stdcall on 32-bit
 * Windows, the platform's own elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define TAVRO_CALL __stdcall
#else
#define TAVRO_CALL
#endif

#if defined(TAVRO_MP4PLAY_BUILD) && defined(__GNUC__)
#define TAVRO_API __attribute__((visibility("default")))
#else
#define TAVRO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types -------------------------------------------------------------- */

typedef int32_t TAVRO_BOOL;     /* 1 success / true, 0 failure / false */
typedef uintptr_t TAVRO_HWND;   /* an X11 window id */
typedef uintptr_t TAVRO_USER;   /* a caller's user value, wide enough for a pointer */

#pragma pack(push, 1)

/* System header, 28 bytes, little-endian; starts with 00 00 01 AA. */
typedef struct TavroSysHead {
  uint32_t nStartCode;   /* 0xAA010000 */
  uint32_t nStreamType;  /* 1 video, 2 audio, 3 video and audio */
  uint8_t reserved[20];  /* not interpreted, kept whole */
} TavroSysHead;

/* Frame header, 36 bytes, little-endian; starts with 00 00 01 AB. */
typedef struct TavroFrameHead {
  uint32_t nStartCode;    /* 0xAB010000 */
  uint32_t nFrameType;    /* 1 video key frame, 8 audio, other: video */
  uint32_t nFrameNum;
  uint32_t nSecond;
  uint32_t nMicrosecond;
  uint32_t nLength;       /* payload bytes after this header */
  uint16_t wWidth;        /* key frame: width; audio: low byte is the codec code */
  uint16_t wHeight;       /* key frame: height */
  uint32_t nReserved1;
  uint32_t nReserved2;
} TavroFrameHead;

/* Key-frame index entry and result of the key-frame exports, 12 bytes. */
typedef struct TavroKeyFramePos {
  uint32_t nFrameIndex;  /* frame index of the key frame */
  uint32_t nTime;        /* ms from the first key frame */
  uint32_t nFilePos;     /* file position of the payload (header at nFilePos - 36) */
} TavroKeyFramePos;

#pragma pack(pop)

/* Handed to the decode callbacks, five 32-bit words. */
typedef struct TavroDecFrameInfo {
  int32_t nWidth;
  int32_t nHeight;
  uint32_t nStamp;
  int32_t nType;
  int32_t nFrameRate;
} TavroDecFrameInfo;

typedef struct TavroRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} TavroRect;

/* What a draw callback paints on: the 32-bit RGB picture surface, rows of
 * bytes B, G, R, X (Cairo's CAIRO_FORMAT_RGB24 on little-endian hosts). */
typedef struct TavroDrawContext {
  void *bits;
  int32_t pitch;
  int32_t width;
  int32_t height;
} TavroDrawContext;

#ifdef __cplusplus
#define TAVRO_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TAVRO_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
TAVRO_STATIC_ASSERT(sizeof(TavroSysHead) == 28, "system header is 28 bytes");
TAVRO_STATIC_ASSERT(sizeof(TavroFrameHead) == 36, "frame header is 36 bytes");
TAVRO_STATIC_ASSERT(sizeof(TavroKeyFramePos) == 12, "key-frame entry is 12 bytes");
TAVRO_STATIC_ASSERT(sizeof(TavroDecFrameInfo) == 20, "decode frame info is 5 words");
TAVRO_STATIC_ASSERT(sizeof(TavroRect) == 16, "rectangle is 4 words");

/* ---- Library information ------------------------------------------------ */

/* The interface version: 16, always. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetSdkVersion(void);
/* 0 for ports 0..63 (there are no error codes); 0xFFFFFFFF above 63. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetLastError(uint32_t nPort);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_MP4PLAY_H */
