/* stream_feeder: reads a recording and pushes it into a port as a live
 * stream, in pieces the size of network packets, as fast as the port's
 * source buffer takes them: a piece refused (the buffer is full) is offered
 * again when the low-water callback says the player has taken frames. The
 * pictures go to the decode callback, which counts them.
 *
 *   cc stream_feeder.c $(pkg-config --cflags --libs tavro_mp4play) -lpthread -o stream_feeder
 *   ./stream_feeder recording.rec */
#define _DEFAULT_SOURCE /* usleep, clock_gettime */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <tavro_mp4play.h>
#include <time.h>
#include <unistd.h>

#define PORT 0
#define PIECE 1400

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t room = PTHREAD_COND_INITIALIZER;
static int low_water;
static atomic_int pictures; /* counted on the play thread */

static void TAVRO_CALL on_low_water(int32_t port, uint32_t remain, TAVRO_USER user,
                                    TAVRO_USER user2) {
  (void)port, (void)remain, (void)user, (void)user2;
  pthread_mutex_lock(&lock);
  low_water = 1;
  pthread_cond_signal(&room);
  pthread_mutex_unlock(&lock);
}

static void TAVRO_CALL on_decoded(int32_t port, const uint8_t *data, int32_t size,
                                  const TavroDecFrameInfo *info, int32_t r1, int32_t r2) {
  (void)port, (void)data, (void)size, (void)r1, (void)r2;
  if (info->nType == TAVRO_DECTYPE_VIDEO) ++pictures;
}

/* Waits for the low-water callback, 100 ms at most, then arms it again. */
static void wait_for_room(void) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += 100 * 1000000L;
  if (until.tv_nsec >= 1000000000L) until.tv_sec += 1, until.tv_nsec -= 1000000000L;
  pthread_mutex_lock(&lock);
  while (!low_water && pthread_cond_timedwait(&room, &lock, &until) == 0) {
  }
  low_water = 0;
  pthread_mutex_unlock(&lock);
  TAVRO_MP4Play_ResetSourceBufFlag(PORT);
}

int main(int argc, char **argv) {
  FILE *in = argc == 2 ? fopen(argv[1], "rb") : NULL;
  TavroSysHead head;
  if (!in || fread(&head, sizeof head, 1, in) != 1 ||
      !TAVRO_MP4Play_OpenStream(PORT, &head, sizeof head, 500000)) {
    fprintf(stderr, "usage: %s RECORDING (a recording that opens)\n", argv[0]);
    return 1;
  }
  TAVRO_MP4Play_SetSourceBufCallBack(PORT, 500000, on_low_water, 0, 0);
  TAVRO_MP4Play_SetDecCallBack(PORT, on_decoded);
  TAVRO_MP4Play_Play(PORT, 0);

  unsigned char piece[PIECE];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, in)) > 0)
    while (!TAVRO_MP4Play_InputData(PORT, piece, (uint32_t)got)) wait_for_room();
  fclose(in);

  /* The last frames are still queued: wait until the player took them. */
  for (int empty = 0; empty < 10; usleep(20000))
    empty = TAVRO_MP4Play_GetSourceBufferRemain(PORT) == 0 ? empty + 1 : 0;
  TAVRO_MP4Play_Stop(PORT);
  TAVRO_MP4Play_CloseStream(PORT);
  printf("pictures %d\n", atomic_load(&pictures));
  return 0;
}
