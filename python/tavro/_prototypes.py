"""ctypes declarations of the library's public header.

Written by python/tools/write_prototypes.py from include/tavro_mp4play.h;
do not edit by hand: run the tool again when the header changes.
"""
import ctypes


class TavroSysHead(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("nStartCode", ctypes.c_uint32),
        ("nStreamType", ctypes.c_uint32),
        ("reserved", ctypes.c_uint8 * 20),
    ]


class TavroFrameHead(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("nStartCode", ctypes.c_uint32),
        ("nFrameType", ctypes.c_uint32),
        ("nFrameNum", ctypes.c_uint32),
        ("nSecond", ctypes.c_uint32),
        ("nMicrosecond", ctypes.c_uint32),
        ("nLength", ctypes.c_uint32),
        ("wWidth", ctypes.c_uint16),
        ("wHeight", ctypes.c_uint16),
        ("nReserved1", ctypes.c_uint32),
        ("nReserved2", ctypes.c_uint32),
    ]


class TavroKeyFramePos(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("nFrameIndex", ctypes.c_uint32),
        ("nTime", ctypes.c_uint32),
        ("nFilePos", ctypes.c_uint32),
    ]


class TavroDecFrameInfo(ctypes.Structure):
    _fields_ = [
        ("nWidth", ctypes.c_int32),
        ("nHeight", ctypes.c_int32),
        ("nStamp", ctypes.c_uint32),
        ("nType", ctypes.c_int32),
        ("nFrameRate", ctypes.c_int32),
    ]


class TavroRect(ctypes.Structure):
    _fields_ = [
        ("left", ctypes.c_int32),
        ("top", ctypes.c_int32),
        ("right", ctypes.c_int32),
        ("bottom", ctypes.c_int32),
    ]


class TavroDrawContext(ctypes.Structure):
    _fields_ = [
        ("bits", ctypes.c_void_p),
        ("pitch", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
    ]


class TavroRecordState(ctypes.Structure):
    _fields_ = [
        ("nBytesOffered", ctypes.c_uint64),
        ("nBytesWritten", ctypes.c_uint64),
        ("nError", ctypes.c_int32),
        ("bRecording", ctypes.c_int32),
    ]


TavroDisplayCallBack = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
TavroDecCallBack = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(TavroDecFrameInfo), ctypes.c_int32, ctypes.c_int32)
TavroDecCallBackEx = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(TavroDecFrameInfo), ctypes.c_int32)
TavroFastBackEndCallBack = ctypes.CFUNCTYPE(None, ctypes.c_int32)
TavroDrawCallBack = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.POINTER(TavroDrawContext), ctypes.c_size_t)
TavroDrawCallBackEx = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.POINTER(TavroDrawContext), ctypes.c_int32, ctypes.c_int32, ctypes.c_size_t)
TavroFileRefCallBack = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_size_t)
TavroSourceBufCallBack = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_uint32, ctypes.c_size_t, ctypes.c_size_t)

# name: (result type, [(parameter name, type), ...])
EXPORTS = {
    "TAVRO_MP4Play_GetSdkVersion": (ctypes.c_uint32, []),
    "TAVRO_MP4Play_GetLastError": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_OpenFile": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("sFileName", ctypes.c_char_p)]),
    "TAVRO_MP4Play_CloseFile": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_Play": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("hWnd", ctypes.c_size_t)]),
    "TAVRO_MP4Play_Stop": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_Pause": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("bPause", ctypes.c_int32)]),
    "TAVRO_MP4Play_Fast": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_Slow": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_OneByOne": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_OneByOneBack": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_FastBack": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("hWnd", ctypes.c_size_t), ("bQuick", ctypes.c_int32), ("fnEnd", TavroFastBackEndCallBack)]),
    "TAVRO_MP4Play_SetPlaySpeed": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nSpeed", ctypes.c_int32)]),
    "TAVRO_MP4Play_GetPlaySpeed": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pSpeed", ctypes.POINTER(ctypes.c_int32))]),
    "TAVRO_MP4Play_ThrowBFrameNum": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nNum", ctypes.c_int32)]),
    "TAVRO_MP4Play_AutoSync": (ctypes.c_int32, [("bOn", ctypes.c_int32)]),
    "TAVRO_MP4Play_StopVideoAnalysis": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("bStop", ctypes.c_int32)]),
    "TAVRO_MP4Play_SetDisplayCallBack": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("fn", TavroDisplayCallBack)]),
    "TAVRO_MP4Play_SetDecCallBack": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("fn", TavroDecCallBack)]),
    "TAVRO_MP4Play_SetDecCallBackEx": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("fn", TavroDecCallBackEx)]),
    "TAVRO_MP4Play_RigisterDrawFun": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("fn", TavroDrawCallBack), ("nUser", ctypes.c_size_t)]),
    "TAVRO_MP4Play_RigisterDrawFunEx": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("fn", TavroDrawCallBackEx), ("nUser", ctypes.c_size_t)]),
    "TAVRO_MP4Play_SetFileRefCallBack": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("fn", TavroFileRefCallBack), ("nUser", ctypes.c_size_t)]),
    "TAVRO_MP4Play_SetFileEndMsg": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("hWnd", ctypes.c_size_t), ("nMsg", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetFileTotalFrames": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetFileTime": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetPlayedTimeEx": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetPlayedTime": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetPlayedOSDTime": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetCurrentFrameNum": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetCurrentFrameRate": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetPlayPos": (ctypes.c_float, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_SetPlayPos": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("fRelativePos", ctypes.c_float)]),
    "TAVRO_MP4Play_SetPlayedTimeEx": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nTime", ctypes.c_uint32)]),
    "TAVRO_MP4Play_SetCurrentFrameNum": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nFrameNum", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetKeyFramePos": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nValue", ctypes.c_uint32), ("nType", ctypes.c_uint32), ("pKeyFramePos", ctypes.POINTER(TavroKeyFramePos))]),
    "TAVRO_MP4Play_GetNextKeyFramePos": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nValue", ctypes.c_uint32), ("nType", ctypes.c_uint32), ("pKeyFramePos", ctypes.POINTER(TavroKeyFramePos))]),
    "TAVRO_MP4Play_GetKeyFramePosEx": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nValue", ctypes.c_uint32), ("nType", ctypes.c_uint32), ("nUnused", ctypes.c_uint32), ("pKeyFramePos", ctypes.POINTER(TavroKeyFramePos))]),
    "TAVRO_MP4Play_GetFileHeadLength": (ctypes.c_uint32, []),
    "TAVRO_MP4Play_GetSysHead": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pHead", ctypes.c_void_p), ("pLength", ctypes.POINTER(ctypes.c_uint32))]),
    "TAVRO_MP4Play_OpenStream": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pHead", ctypes.c_void_p), ("nHeadLen", ctypes.c_uint32), ("nBufSize", ctypes.c_uint32)]),
    "TAVRO_MP4Play_OpenStreamEx": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pHead", ctypes.c_void_p), ("nHeadLen", ctypes.c_uint32), ("nBufSize", ctypes.c_uint32), ("bSpeedCtrl", ctypes.c_int32)]),
    "TAVRO_MP4Play_InputData": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pBuf", ctypes.c_void_p), ("nSize", ctypes.c_uint32)]),
    "TAVRO_MP4Play_InputDataEx": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pBuf", ctypes.c_void_p), ("nSize", ctypes.c_uint32)]),
    "TAVRO_MP4Play_CloseStream": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetSourceBufferRemain": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_ResetSourceBuffer": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_SetSourceBufCallBack": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nThreshold", ctypes.c_uint32), ("fn", TavroSourceBufCallBack), ("nUser", ctypes.c_size_t), ("nUser2", ctypes.c_size_t)]),
    "TAVRO_MP4Play_ResetSourceBufFlag": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetStreamOpenMode": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_SetStreamOpenMode": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nMode", ctypes.c_int32)]),
    "TAVRO_MP4Play_SetPlayerBufNumber": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nNum", ctypes.c_uint32)]),
    "TAVRO_MP4Play_StartRecord": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("sFileName", ctypes.c_char_p)]),
    "TAVRO_MP4Play_StopRecord": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_InitDDraw": (ctypes.c_int32, [("hWnd", ctypes.c_size_t)]),
    "TAVRO_MP4Play_RealeseDDraw": (ctypes.c_int32, []),
    "TAVRO_MP4Play_GetCaps": (ctypes.c_uint32, []),
    "TAVRO_MP4Play_SetDisplayRegion": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nRegionNum", ctypes.c_uint32), ("pSrcRect", ctypes.POINTER(TavroRect)), ("hDestWnd", ctypes.c_size_t), ("bEnable", ctypes.c_int32)]),
    "TAVRO_MP4Play_LocalZoom": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("bEnable", ctypes.c_int32), ("nLeft", ctypes.c_int32), ("nTop", ctypes.c_int32), ("nWidth", ctypes.c_int32), ("nHeight", ctypes.c_int32)]),
    "TAVRO_MP4Play_GetPictureSize": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pWidth", ctypes.POINTER(ctypes.c_int32)), ("pHeight", ctypes.POINTER(ctypes.c_int32))]),
    "TAVRO_MP4Play_SetPicQuality": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("bHighQuality", ctypes.c_int32)]),
    "TAVRO_MP4Play_GetPictureQuality": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("bHighQuality", ctypes.POINTER(ctypes.c_int32))]),
    "TAVRO_MP4Play_SetOverlayMode": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nValue1", ctypes.c_uint32), ("nValue2", ctypes.c_uint32)]),
    "TAVRO_MP4Play_Refresh": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetColorKey": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetDisplayBuf": (ctypes.c_uint32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetOverlayMode": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_SetDisplayBuf": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nValue", ctypes.c_uint32)]),
    "TAVRO_MP4Play_ChangeBright": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nValue", ctypes.c_uint32)]),
    "TAVRO_MP4Play_ChangeContrast": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nValue", ctypes.c_uint32)]),
    "TAVRO_MP4Play_RefreshPlay": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_ConvertToBmpFile": (ctypes.c_int32, [("pBuf", ctypes.c_void_p), ("nSize", ctypes.c_int32), ("nWidth", ctypes.c_int32), ("nHeight", ctypes.c_int32), ("nType", ctypes.c_int32), ("sFileName", ctypes.c_char_p)]),
    "TAVRO_MP4Play_PlaySound": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_StopSound": (ctypes.c_int32, []),
    "TAVRO_MP4Play_PlaySoundShare": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_StopSoundShare": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_SetVolume": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nVolume", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetVolume": (ctypes.c_int32, [("nPort", ctypes.c_uint32)]),
    "TAVRO_MP4Play_SetAudioMode": (ctypes.c_int32, [("nMode", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetRecordState": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pState", ctypes.POINTER(TavroRecordState))]),
    "TAVRO_MP4Play_SetPlayedClock": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nSecond", ctypes.c_uint32), ("nMicrosecond", ctypes.c_uint32)]),
    "TAVRO_MP4Play_GetPlayedClock": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pSecond", ctypes.POINTER(ctypes.c_uint32)), ("pMicrosecond", ctypes.POINTER(ctypes.c_uint32))]),
    "TAVRO_MP4Play_SetPlayDirection": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nDirection", ctypes.c_int32)]),
    "TAVRO_MP4Play_GetPlayDirection": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pDirection", ctypes.POINTER(ctypes.c_int32))]),
    "TAVRO_MP4Play_SetSyncGroup": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("nGroup", ctypes.c_int32)]),
    "TAVRO_MP4Play_GetSyncGroup": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pGroup", ctypes.POINTER(ctypes.c_int32))]),
    "TAVRO_MP4Play_GetSyncClock": (ctypes.c_int32, [("nPort", ctypes.c_uint32), ("pSecond", ctypes.POINTER(ctypes.c_uint32)), ("pMicrosecond", ctypes.POINTER(ctypes.c_uint32))]),
    "TAVRO_MP4Play_ConvertToRGB24": (ctypes.c_int32, [("pYV12", ctypes.c_void_p), ("nWidth", ctypes.c_int32), ("nHeight", ctypes.c_int32), ("pOut", ctypes.c_void_p), ("nOutStride", ctypes.c_int32)]),
}
