// Linked into the renderer tests in place of the test build's default,
// which always offers YV12 surfaces (a weak definition in display.cpp: this
// program's own takes its place).
#include "video/display_without_yv12.h"

#include <atomic>

#include "platform/display.h"

namespace tavro {
namespace {
std::atomic<bool> g_offers_yv12{true};
}  // namespace

namespace test {
void SetDisplayOffersYV12(bool offers) { g_offers_yv12 = offers; }
}  // namespace test

namespace platform {
bool DisplayOffersYV12() { return g_offers_yv12.load(); }
}  // namespace platform

}  // namespace tavro
