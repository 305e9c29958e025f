/* frame_grabber: decodes a recording without showing it and writes every
 * N-th picture as a PPM file (frame_000000.ppm, ...), through the decode
 * callback, which receives each picture as tight YV12 planes.
 *
 *   cc frame_grabber.c $(pkg-config --cflags --libs tavro_mp4play) -o frame_grabber
 *   ./frame_grabber recording.rec 25 out/ */
#define _DEFAULT_SOURCE /* usleep, clock_gettime */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <tavro_mp4play.h>
#include <unistd.h>

#define PORT 0

static int every = 25;
static const char *folder = ".";
static atomic_int pictures, written; /* written on the play thread */

static unsigned char clamp(int v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); }

/* YV12 (Y, then V, then U) to RGB, BT.601 limited range. */
static void write_ppm(const char *name, const uint8_t *yv12, int w, int h) {
  FILE *f = fopen(name, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  const uint8_t *v_plane = yv12 + w * h, *u_plane = v_plane + (w / 2) * (h / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int c = 298 * (yv12[y * w + x] - 16);
      int u = u_plane[(y / 2) * (w / 2) + x / 2] - 128, v = v_plane[(y / 2) * (w / 2) + x / 2] - 128;
      unsigned char rgb[3] = {clamp((c + 409 * v + 128) >> 8),
                              clamp((c - 100 * u - 208 * v + 128) >> 8),
                              clamp((c + 516 * u + 128) >> 8)};
      fwrite(rgb, 1, 3, f);
    }
  fclose(f);
}

static void TAVRO_CALL on_decoded(int32_t port, const uint8_t *data, int32_t size,
                                  const TavroDecFrameInfo *info, int32_t r1, int32_t r2) {
  (void)port, (void)size, (void)r1, (void)r2;
  if (info->nType != TAVRO_DECTYPE_VIDEO) return;
  if (pictures % every == 0) {
    char name[4096];
    snprintf(name, sizeof name, "%s/frame_%06d.ppm", folder, pictures);
    write_ppm(name, data, info->nWidth, info->nHeight);
    ++written;
  }
  ++pictures;
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 4 || (argc > 2 && (every = atoi(argv[2])) <= 0)) {
    fprintf(stderr, "usage: %s RECORDING [EVERY [FOLDER]]\n", argv[0]);
    return 2;
  }
  if (argc > 3) folder = argv[3];
  if (!TAVRO_MP4Play_OpenFile(PORT, argv[1])) {
    fprintf(stderr, "%s: not a recording\n", argv[1]);
    return 1;
  }
  TAVRO_MP4Play_SetDecCallBack(PORT, on_decoded);
  TAVRO_MP4Play_Play(PORT, 0);
  /* Decoding runs as fast as it can; the file is done once no picture came
   * for a second. */
  for (int seen = -1, idle = 0; idle < 50; usleep(20000)) {
    idle = pictures == seen ? idle + 1 : 0;
    seen = pictures;
  }
  TAVRO_MP4Play_Stop(PORT);
  TAVRO_MP4Play_CloseFile(PORT);
  printf("pictures %d, written %d\n", pictures, written);
  return pictures > 0 ? 0 : 1;
}
