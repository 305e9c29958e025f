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

/* Picture type codes: the layout of a picture handed to the display
 * callback or to TAVRO_MP4Play_ConvertToBmpFile. */
#define TAVRO_PICTYPE_YV12 4    /* Y plane, then V, then U (4:2:0) */
#define TAVRO_PICTYPE_UYVY 16   /* packed 4:2:2, bytes U Y0 V Y1 */
#define TAVRO_PICTYPE_RGB32 64  /* 32-bit rows B, G, R, X (snapshots only) */

/* nType of TavroDecFrameInfo. */
#define TAVRO_DECTYPE_VIDEO 4       /* video, plain decode callback */
#define TAVRO_DECTYPE_VIDEO_EX 3    /* video, extended decode callback */
#define TAVRO_DECTYPE_AUDIO 101     /* 16-bit mono PCM, plain decode callback */
#define TAVRO_DECTYPE_AUDIO_EX 1    /* 16-bit mono PCM, extended decode callback */

/* Lookup modes of the key-frame exports: the value is a frame index, or a
 * time in ms from the first key frame (any mode other than 1). */
#define TAVRO_BY_FRAMENUM 1
#define TAVRO_BY_FRAMETIME 2

/* ---- Callbacks ------------------------------------------------------------
 * They run on the port's play thread (video) or sound thread (audio), never
 * on the caller's. Data and record addresses are valid only during the call.
 *
 * A callback may call every export, on its own port or any other, and the
 * call comes back; the display and draw callbacks run while the play thread
 * holds the port's picture surface. What a call from a callback does:
 *  - Stop, CloseFile and OpenFile on the port whose play thread runs the
 *    callback would have to wait for that very thread to end: they fail
 *    with 0, change nothing, and GetLastError then gives
 *    TAVRO_ERROR_CALLBACK_THREAD. (From a sound-thread callback they work;
 *    the sound thread ends once the callback returns.)
 *  - StopSound and StopSoundShare from a callback of the port's sound
 *    thread end it once the callback returns; PlaySound ends every other
 *    port's sound and plays this port's.
 *  - Play and FastBack on the callback's own port work as on a playing
 *    port, at the thread's next pass; the picture surface is prepared for a
 *    new window there, not in the call.
 *  - Every other export works as from any thread. The go-to and step
 *    exports post their request to the play thread (a go-to waits up to
 *    40 ms for a request still pending, which the thread running the
 *    callback cannot serve meanwhile).
 *  - An export that has to wait for a lock or thread which another caller
 *    holds while stopping the callback's own thread gives up: it fails with
 *    0 and TAVRO_ERROR_THREAD_STOPPING, so that the Stop can finish. */

/* Every picture just before it is shown. pBuf is the locked picture surface
 * (rows nSize / nHeight / 1.5 bytes apart for YV12, nSize / nHeight for
 * UYVY); nType is a TAVRO_PICTYPE_ code; nStamp and nReserved are 0. */
typedef void(TAVRO_CALL *TavroDisplayCallBack)(int32_t nPort, uint8_t *pBuf, int32_t nSize,
                                               int32_t nWidth, int32_t nHeight, int32_t nStamp,
                                               int32_t nType, int32_t nReserved);

/* Decoded pictures (tight YV12, nSize = width * height * 3 / 2) and decoded
 * sound (16-bit mono PCM at 8000 Hz) instead of the screen and loudspeaker.
 * The reserved values are 0. */
typedef void(TAVRO_CALL *TavroDecCallBack)(int32_t nPort, const uint8_t *pBuf, int32_t nSize,
                                           const TavroDecFrameInfo *pFrameInfo, int32_t nReserved1,
                                           int32_t nReserved2);

/* The same data as TavroDecCallBack, called after it with the extended types. */
typedef void(TAVRO_CALL *TavroDecCallBackEx)(int32_t nPort, const uint8_t *pBuf, int32_t nSize,
                                             const TavroDecFrameInfo *pFrameInfo,
                                             int32_t nReserved);

/* Fast backward has reached the first frame; called every step until the
 * caller plays or stops the port. */
typedef void(TAVRO_CALL *TavroFastBackEndCallBack)(int32_t nPort);

/* Paint over the video, on the 32-bit RGB picture (picture coordinates). */
typedef void(TAVRO_CALL *TavroDrawCallBack)(int32_t nPort, TavroDrawContext *pContext,
                                            TAVRO_USER nUser);

/* As TavroDrawCallBack, with the picture's width and height. */
typedef void(TAVRO_CALL *TavroDrawCallBackEx)(int32_t nPort, TavroDrawContext *pContext,
                                              int32_t nWidth, int32_t nHeight, TAVRO_USER nUser);

/* A recording has been opened and its key-frame index built; called before
 * TAVRO_MP4Play_OpenFile returns, on the caller's thread. */
typedef void(TAVRO_CALL *TavroFileRefCallBack)(uint32_t nPort, TAVRO_USER nUser);

/* The source buffer of a live stream has run low: nRemain bytes of complete
 * video frames (headers included) are waiting. Called once per arming, on
 * the play thread; it may call the stream-input exports of its port. */
typedef void(TAVRO_CALL *TavroSourceBufCallBack)(int32_t nPort, uint32_t nRemain,
                                                 TAVRO_USER nUser, TAVRO_USER nUser2);

/* ---- Library information ------------------------------------------------ */

/* The interface version: 16, always. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetSdkVersion(void);
/* 0 for ports 0..63 until a call from a callback fails for one of the
 * reasons below (the code then stays until the next such failure);
 * 0xFFFFFFFF above 63. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetLastError(uint32_t nPort);
#define TAVRO_ERROR_NONE 0
/* From a callback: the export would have had to wait for the thread
 * running the callback. */
#define TAVRO_ERROR_CALLBACK_THREAD 1
/* From a callback whose thread is being stopped: the export gave up a wait
 * so that the Stop can finish. */
#define TAVRO_ERROR_THREAD_STOPPING 2

/* ---- Playback control --------------------------------------------------- */

/* Closes what the port had open and opens a recording, building its
 * key-frame index. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OpenFile(uint32_t nPort, const char *sFileName);
/* Stops the port and closes its recording; 0 when nothing was open. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_CloseFile(uint32_t nPort);
/* Plays into the window at normal speed, starting the play thread if needed
 * (also resumes from fast backward); 0 only when no thread can be started. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Play(uint32_t nPort, TAVRO_HWND hWnd);
/* Ends the port's play and sound threads and rewinds a recording; 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Stop(uint32_t nPort);
/* Pauses (nonzero) or resumes (0); 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Pause(uint32_t nPort, TAVRO_BOOL bPause);
/* One speed level faster (at most 4); 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Fast(uint32_t nPort);
/* One speed level slower (at least -4); 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Slow(uint32_t nPort);
/* Shows the next frame and leaves the port paused. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OneByOne(uint32_t nPort);
/* Shows the previous frame of a recording and leaves the port paused. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OneByOneBack(uint32_t nPort);
/* Plays a recording backward over its key frames, every 40 ms (20 ms when
 * bQuick); fnEnd, which may be null, reports the first frame. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_FastBack(uint32_t nPort, TAVRO_HWND hWnd,
                                                      TAVRO_BOOL bQuick,
                                                      TavroFastBackEndCallBack fnEnd);
/* Sets the speed level, -4 (slowest) to 4 (fastest), 0 normal. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlaySpeed(uint32_t nPort, int32_t nSpeed);
/* Stores the speed level at pSpeed; 0 when pSpeed is null. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPlaySpeed(uint32_t nPort, int32_t *pSpeed);
/* Frame skipping: 0 all frames, 1 hide frames numbered a multiple of 3,
 * 2 show only those, other values show none (all are still decoded); 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ThrowBFrameNum(uint32_t nPort, int32_t nNum);
/* Switches automatic audio/video synchronisation for all ports (no port
 * argument); returns bOn. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_AutoSync(TAVRO_BOOL bOn);
/* Accepted and ignored; 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StopVideoAnalysis(uint32_t nPort, TAVRO_BOOL bStop);

/* ---- Frame callbacks (1 for ports 0..63) -------------------------------- */

/* Registers the display callback; null turns it off. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDisplayCallBack(uint32_t nPort,
                                                                TavroDisplayCallBack fn);
/* Registers the decode callback and turns decode-callback mode on (nothing is
 * shown); null turns the mode off for both decode callbacks. Stop turns it
 * off too. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDecCallBack(uint32_t nPort, TavroDecCallBack fn);
/* The same for the extended decode callback; the two share the mode. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDecCallBackEx(uint32_t nPort,
                                                              TavroDecCallBackEx fn);
/* Registers the draw callback with its user value; null disables both draw
 * callbacks and keeps what was stored. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RigisterDrawFun(uint32_t nPort, TavroDrawCallBack fn,
                                                             TAVRO_USER nUser);
/* The same for the extended draw callback; the two share user value and
 * switch. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RigisterDrawFunEx(uint32_t nPort,
                                                               TavroDrawCallBackEx fn,
                                                               TAVRO_USER nUser);

/* ---- Recorded files ----------------------------------------------------- */

/* Registers the index-ready callback (ignored when null). Returns 0 in every
 * case, also when it stored the callback. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetFileRefCallBack(uint32_t nPort,
                                                                TavroFileRefCallBack fn,
                                                                TAVRO_USER nUser);
/* Posts nMsg (wParam the port) to hWnd once when playback reaches the end of
 * the recording; a null window or message 0 turns the notice off. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetFileEndMsg(uint32_t nPort, TAVRO_HWND hWnd,
                                                           uint32_t nMsg);

/* ---- Position and time (recordings; 0 above port 63) -------------------- */

/* Frame index of the recording's last frame. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetFileTotalFrames(uint32_t nPort);
/* Duration of the recording in seconds. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetFileTime(uint32_t nPort);
/* Played time in milliseconds from the first key frame. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetPlayedTimeEx(uint32_t nPort);
/* Played time in seconds. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetPlayedTime(uint32_t nPort);
/* The recorder's clock (seconds) of the current frame. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetPlayedOSDTime(uint32_t nPort);
/* Frame index of the current frame. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetCurrentFrameNum(uint32_t nPort);
/* Frames per second being played. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetCurrentFrameRate(uint32_t nPort);
/* Play position from 0.0 (start) to 1.0 (end). */
TAVRO_API float TAVRO_CALL TAVRO_MP4Play_GetPlayPos(uint32_t nPort);
/* Moves to a relative position, 0.0 to 1.0. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayPos(uint32_t nPort, float fRelativePos);
/* Moves to a time in milliseconds from the first key frame. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayedTimeEx(uint32_t nPort, uint32_t nTime);
/* Moves to a frame index. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetCurrentFrameNum(uint32_t nPort,
                                                                uint32_t nFrameNum);
/* The key frame at or before nValue (a TAVRO_BY_ mode says whether frame
 * index or ms). pKeyFramePos must be valid. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetKeyFramePos(uint32_t nPort, uint32_t nValue,
                                                            uint32_t nType,
                                                            TavroKeyFramePos *pKeyFramePos);
/* The first key frame after nValue (frame index) or at or after it (time);
 * the last key frame when there is none. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetNextKeyFramePos(uint32_t nPort, uint32_t nValue,
                                                                uint32_t nType,
                                                                TavroKeyFramePos *pKeyFramePos);
/* As GetNextKeyFramePos, but fails instead of answering with the last key
 * frame; nUnused is not read. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetKeyFramePosEx(uint32_t nPort, uint32_t nValue,
                                                              uint32_t nType, uint32_t nUnused,
                                                              TavroKeyFramePos *pKeyFramePos);
/* Length of the system header: 28 (no port argument). */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetFileHeadLength(void);
/* Copies the port's 28-byte system header to pHead and 28 to *pLength. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetSysHead(uint32_t nPort, void *pHead,
                                                        uint32_t *pLength);

/* ---- Live streams ------------------------------------------------------- */

/* Opens the port's source buffer for a stream whose 28-byte system header is
 * at pHead; nHeadLen is not read, the buffer always holds 500,000 bytes. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OpenStream(uint32_t nPort, const void *pHead,
                                                        uint32_t nHeadLen, uint32_t nBufSize);
/* As OpenStream with the first nHeadLen (at most 28) header bytes, unchecked,
 * the stream type set to video and audio; bSpeedCtrl 0 makes speed and step
 * requests succeed without effect. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OpenStreamEx(uint32_t nPort, const void *pHead,
                                                          uint32_t nHeadLen, uint32_t nBufSize,
                                                          TAVRO_BOOL bSpeedCtrl);
/* Pushes a block of stream bytes, cut anywhere, but at least 36 bytes long
 * (a shorter block is taken and ignored: gather small reads first); 0 when
 * the buffer is full (offer it again later) or the stream is not open. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_InputData(uint32_t nPort, const void *pBuf,
                                                       uint32_t nSize);
/* Pushes exactly one whole frame (header and payload). */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_InputDataEx(uint32_t nPort, const void *pBuf,
                                                         uint32_t nSize);
/* Closes the source buffer and ends a recording of the stream. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_CloseStream(uint32_t nPort);
/* Bytes of complete video frames waiting, headers included. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetSourceBufferRemain(uint32_t nPort);
/* Discards the queued frames (a frame still arriving is kept). */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ResetSourceBuffer(uint32_t nPort);
/* Registers the low-water callback with two user values; null turns it
 * off. The threshold is always 500,000 bytes. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetSourceBufCallBack(uint32_t nPort,
                                                                  uint32_t nThreshold,
                                                                  TavroSourceBufCallBack fn,
                                                                  TAVRO_USER nUser,
                                                                  TAVRO_USER nUser2);
/* Arms the low-water callback again (when the buffer is open); 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ResetSourceBufFlag(uint32_t nPort);
/* The port's open mode: -1 nothing opened, 0 recording, other values stream. */
TAVRO_API int32_t TAVRO_CALL TAVRO_MP4Play_GetStreamOpenMode(uint32_t nPort);
/* Sets the open mode (2: pace by the queue, no speed or step control) and
 * returns it. */
TAVRO_API int32_t TAVRO_CALL TAVRO_MP4Play_SetStreamOpenMode(uint32_t nPort, int32_t nMode);
/* Accepted and ignored; 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayerBufNumber(uint32_t nPort, uint32_t nNum);

/* ---- Stream recording --------------------------------------------------- */

/* Records the pushed stream to a new file: the system header, then every
 * block pushed; 1 and no change when the port already records. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StartRecord(uint32_t nPort, const char *sFileName);
/* Ends the port's recording; 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StopRecord(uint32_t nPort);

/* ---- Display ------------------------------------------------------------ */

/* Gives every port the window and its sound buffer (no port argument); 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_InitDDraw(TAVRO_HWND hWnd);
/* Releases every port's display and sound objects and ends every recording;
 * stop all ports first. 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RealeseDDraw(void);
/* Display capability flags (bit 0 always set when nonzero), or 0 when no
 * display is available. */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetCaps(void);
/* Shows the rectangle pSrcRect of the picture (picture pixels) over the
 * whole port window (region 0) or hDestWnd (region 1); 0 for a region
 * above 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDisplayRegion(uint32_t nPort, uint32_t nRegionNum,
                                                              const TavroRect *pSrcRect,
                                                              TAVRO_HWND hDestWnd,
                                                              TAVRO_BOOL bEnable);
/* Zooms into the rectangle at (nLeft, nTop) of the given size, picture
 * pixels; bEnable 0 shows the whole picture. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_LocalZoom(uint32_t nPort, TAVRO_BOOL bEnable,
                                                       int32_t nLeft, int32_t nTop,
                                                       int32_t nWidth, int32_t nHeight);
/* The current picture size (352 x 288 until a key frame says otherwise). */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPictureSize(uint32_t nPort, int32_t *pWidth,
                                                            int32_t *pHeight);
/* Stores the picture-quality flag (it does not change the picture). */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPicQuality(uint32_t nPort, TAVRO_BOOL bHighQuality);
/* Reads the picture-quality flag. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPictureQuality(uint32_t nPort,
                                                               TAVRO_BOOL *bHighQuality);

/* Accepted for compatibility: they read no argument and check no port. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetOverlayMode(uint32_t nPort, uint32_t nValue1,
                                                            uint32_t nValue2);  /* 1 */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Refresh(uint32_t nPort);             /* 0 */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetColorKey(uint32_t nPort);           /* 0 */
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetDisplayBuf(uint32_t nPort);         /* 0 */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetOverlayMode(uint32_t nPort);      /* 0 */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetDisplayBuf(uint32_t nPort,
                                                           uint32_t nValue);       /* 1 */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ChangeBright(uint32_t nPort,
                                                          uint32_t nValue);        /* 1 */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ChangeContrast(uint32_t nPort,
                                                            uint32_t nValue);      /* 1 */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_RefreshPlay(uint32_t nPort);         /* 1 */

/* ---- Snapshots ---------------------------------------------------------- */

/* Writes a picture as the display callback hands it out (nType a
 * TAVRO_PICTYPE_ code) to a 24-bit BMP file. 0 only when out of memory: a
 * file that could not be written still gives 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ConvertToBmpFile(const void *pBuf, int32_t nSize,
                                                              int32_t nWidth, int32_t nHeight,
                                                              int32_t nType,
                                                              const char *sFileName);

/* ---- Sound -------------------------------------------------------------- */

/* Plays the port's sound alone: ends every port's sound first. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_PlaySound(uint32_t nPort);
/* Ends the sound of every port (no port argument); 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StopSound(void);
/* Plays the port's sound beside the other ports'. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_PlaySoundShare(uint32_t nPort);
/* Ends the port's sound; 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StopSoundShare(uint32_t nPort);
/* Volume 0..65535 (low 16 bits of nVolume); 0 when the port has no sound
 * buffer. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetVolume(uint32_t nPort, uint32_t nVolume);
/* The port's volume on the same scale (negative when muted); 0 without a
 * sound buffer. */
TAVRO_API int32_t TAVRO_CALL TAVRO_MP4Play_GetVolume(uint32_t nPort);
/* Accepted and ignored; 1. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetAudioMode(uint32_t nMode);

/* ======================================================================== */
/* ---- Extensions beyond the recorder's interface ------------------------- */
/* ======================================================================== */

/* The exports below go past what a recorder's own client interface offers.
 * They keep its conventions: the same prefix and calling convention, 1 for
 * success and 0 for failure (the port's last error then says why), and 0 for
 * a port above 63. */

/* ---- Extensions: recording state ----------------------------------------- */

/* How a stream recording is going, and why it ended if it ended early. */

/* The port's running recording, or its last one (kept from StartRecord to
 * the next StartRecord; StopRecord keeps it). A failed write (a full disk)
 * ends the recording there: the file keeps the nBytesWritten bytes before
 * it, an exact prefix of the stream, and the blocks pushed after it until
 * StopRecord are counted in nBytesOffered only. */
typedef struct TavroRecordState {
  uint64_t nBytesOffered;  /* system header and every block recorded, pushed so far */
  uint64_t nBytesWritten;  /* of those, in the file */
  int32_t nError;          /* errno of the write that ended it early (ENOSPC: the disk
                            * is full; EFBIG: the file may grow no further), else 0 */
  TAVRO_BOOL bRecording;   /* 1 while it records */
} TavroRecordState;
TAVRO_STATIC_ASSERT(sizeof(TavroRecordState) == 24, "record state is 24 bytes");

/* Stores the port's recording state at pState; 0 when pState is null. A
 * port that never recorded gives all zeros. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetRecordState(uint32_t nPort,
                                                            TavroRecordState *pState);

/* ---- Extensions: live view ----------------------------------------------- */

/* Showing a live feed with the least delay. */

/* Open mode 3, live, set with TAVRO_MP4Play_SetStreamOpenMode before or
 * after OpenStream. Like mode 2 it has no speed or step control (the speed
 * exports, Fast and Slow included, and the steps fail), and its sound plays
 * as in mode 2. Nothing paces the pictures: each frame is decoded as soon as
 * its last byte has been input and its picture shown at once; of several
 * frames queued together every one is decoded but only the newest shown, so
 * a burst after a network stall leaves no lasting delay. */
#define TAVRO_STREAM_MODE_LIVE 3

/* ---- Extensions: incident review ----------------------------------------- */

/* The recorder's clock, play direction and ports played in step. */

/* Goes to the picture with the latest time stamp (nSecond, nMicrosecond
 * below 1000000) at or before the given clock: the first picture for a
 * clock before it, the last for a clock after it, exactly as
 * SetCurrentFrameNum with that picture's frame index goes there. The
 * picture is found through the key-frame index and the frame headers of one
 * group of pictures, without a scan of the file. Open recordings only: 0 for
 * a stream, a closed port or a microsecond value out of range. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayedClock(uint32_t nPort, uint32_t nSecond,
                                                            uint32_t nMicrosecond);
/* The time stamp of the picture shown or delivered last, file or stream. 0
 * (nothing written) before the first picture, while the port has no play
 * thread (before Play, after Stop) and for a null pointer. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPlayedClock(uint32_t nPort, uint32_t *pSecond,
                                                            uint32_t *pMicrosecond);

/* Play direction of an open recording: 1 forward, -1 backward at full rate.
 * Backward, the port shows the pictures before the current one in
 * descending frame index, each once, at the interval of the speed level
 * (the same table and pacing as forward), sound muted; in decode-callback
 * mode each goes to the decode callbacks, without pacing. Pause, the speed
 * exports, the steps and every seek keep working; the position getters
 * report the picture shown. Set before Play, the port starts at the last
 * picture. At the first picture the port stays paused on it and posts the
 * file-end message once. 1 again plays forward from the picture shown.
 * OpenFile and Stop set the direction back to 1. 0 for another value, a
 * closed port or a stream.
 * How: a group of pictures is decoded forward and shown backward while the
 * group before it is decoded, about one decode per picture shown; each
 * picture's memory is given up once it is shown. Memory: at most two groups
 * of pictures or 256 MiB a port, whichever is less. A group of more than
 * 256 MiB of pictures (1920 x 1080: 86 pictures) is shown in pieces of
 * 256 MiB, each decoded from the group's key frame: a 250-frame group at
 * 1920 x 1080 takes 492 decodes for its 250 pictures. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayDirection(uint32_t nPort, int32_t nDirection);
/* The play direction (1 on a stream or a closed port). 0 for a null pointer. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPlayDirection(uint32_t nPort, int32_t *pDirection);

/* Ports played in step: up to 16 groups of recordings whose members show,
 * at every moment, their picture with the latest time stamp at or before
 * the group's one clock, which runs on the recorders' time stamps. The clock
 * starts, when the first member plays, at the earliest first picture of the
 * members; a member whose recording starts later shows nothing new until
 * the clock reaches its first picture, and one that has ended stays on its
 * last picture. Members may have different frame rates, gaps and starts.
 * Each member keeps its own window, Play, Stop and CloseFile; Pause, Fast,
 * Slow, SetPlaySpeed, OneByOne, OneByOneBack, SetPlayDirection and every
 * seek (SetPlayPos, SetPlayedTimeEx, SetCurrentFrameNum, SetPlayedClock) on
 * any member act on the whole group through its clock: a seek sets the
 * clock to the time stamp of the picture it names, and every member goes to
 * its latest picture at or before it (its first, for a clock before its
 * recording). A step moves the clock to the stamp of the next (or previous)
 * picture of the member stepped. A port that joins a playing group, or
 * starts playing in one, goes to the group's clock and takes its state
 * (paused, speed level, direction). The group is paced by its clock, not by
 * any member's frames: a member that cannot keep up drops pictures. At a
 * speed level the clock runs as fast as a recording of pictures alone plays
 * at that level (2, 9, 13.5 and 256 times real time at levels 1 to 4; half
 * to a sixteenth at -1 to -4). The
 * file-end message of each member comes once all members have ended. At
 * most one member plays sound, the one PlaySound was called on, in step
 * with the clock: the group follows its sound (PlaySoundShare on a member
 * stops the sound of the group's other members, not of other ports). In decode-callback mode a member is not paced and plays
 * on its own.
 * nGroup 1 to 16 puts the port into that group, 0 takes it out (it plays
 * on from where it is). 0 for another value or a port open on a stream; the
 * group is kept through OpenFile, Stop and CloseFile, and OpenStream takes
 * the port out of it. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetSyncGroup(uint32_t nPort, int32_t nGroup);
/* The port's group, 0 for none. 0 for a null pointer. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetSyncGroup(uint32_t nPort, int32_t *pGroup);
/* The clock of the port's group, on the recorders' time stamps (nMicrosecond
 * below 1000000). 0 (nothing written) when the port is in no group, before
 * the group's clock has started and for a null pointer. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetSyncClock(uint32_t nPort, uint32_t *pSecond,
                                                          uint32_t *pMicrosecond);

/* ---- Extensions: picture conversion -------------------------------------- */

/* Pictures as programs that analyse them want them. */

/* Converts a tight YV12 picture as the decode callbacks hand it out (Y
 * nWidth x nHeight, then V, then U at half the width and height) to packed
 * 24-bit RGB, bytes R, G, B, rows nOutStride bytes apart, with the colours
 * the display shows (BT.601, limited range). No port argument; threads may
 * convert at once. 0 for a null pointer, a width or height that is odd, not
 * positive or above 4096, or a stride below nWidth * 3. */
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ConvertToRGB24(const uint8_t *pYV12, int32_t nWidth,
                                                            int32_t nHeight, uint8_t *pOut,
                                                            int32_t nOutStride);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_MP4PLAY_H */
