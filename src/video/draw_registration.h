// Registration of a renderer's draw callbacks. The caller's thread writes
// them at any time while the port's play thread may be drawing: the
// callback is stored before the switch, so a play thread that sees the
// switch on also sees a callback it can call. A null callback switches both
// off (the stored callbacks stay).
#pragma once

#include <cstdint>

#include "tavro_mp4play.h"
#include "video/draw.h"

namespace tavro {

void RegisterDrawFun(CDraw &draw, int32_t port, TavroDrawCallBack fn, TAVRO_USER user);
void RegisterDrawFunEx(CDraw &draw, int32_t port, TavroDrawCallBackEx fn, TAVRO_USER user);

}  // namespace tavro
