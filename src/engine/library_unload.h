// The library's unload routine, in one place and one order, whatever the
// linker kept:
//
//   1. every port stopped as TAVRO_MP4Play_Stop does (its play and sound
//      threads ended and waited for), so nothing below is released while a
//      thread of the port still uses it;
//   2. for each port in turn: its renderer (where it holds anything), its
//      sound output and its stream recording;
//   3. the sound device that the ports shared, once no buffer is left on it,
//      and the library's connection for window queries and messages.
//
// It runs when the process ends or the library is unloaded (port_table.cpp
// holds the static object that calls it). Calling it again finds every port
// stopped and released and does nothing more; calls from two threads take
// turns. No thread of the library outlives it.
#pragma once

namespace tavro {

void UnloadLibrary();

}  // namespace tavro
