/* minimal_player: plays one recording in an X11 window until its end.
 *
 *   cc minimal_player.c $(pkg-config --cflags --libs tavro_mp4play xcb) -o minimal_player
 *   ./minimal_player recording.rec
 *
 * The library posts its end-of-file notice to the window as a ClientMessage
 * of type TAVRO_MP4PLAY_MESSAGE: data32[0] the message, [1] the port. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tavro_mp4play.h>
#include <xcb/xcb.h>

#define PORT 0
#define END_MESSAGE 0x401

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s RECORDING\n", argv[0]);
    return 2;
  }
  xcb_connection_t *x = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(x)) {
    fprintf(stderr, "no X server\n");
    return 1;
  }
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  xcb_window_t window = xcb_generate_id(x);
  uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_KEY_PRESS};
  xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 704, 576, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(x, window);
  const char *name = "TAVRO_MP4PLAY_MESSAGE";
  xcb_intern_atom_reply_t *atom =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, (uint16_t)strlen(name), name), NULL);
  xcb_flush(x);

  if (!atom || !TAVRO_MP4Play_OpenFile(PORT, argv[1])) {
    fprintf(stderr, "%s: not a recording\n", argv[1]);
    return 1;
  }
  TAVRO_MP4Play_SetFileEndMsg(PORT, window, END_MESSAGE);
  TAVRO_MP4Play_Play(PORT, window);

  /* Until the end of the file, or a key. */
  xcb_generic_event_t *event;
  int done = 0;
  while (!done && (event = xcb_wait_for_event(x)) != NULL) {
    uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) done = 1;
    if (type == XCB_CLIENT_MESSAGE) {
      xcb_client_message_event_t *m = (xcb_client_message_event_t *)event;
      done = m->type == atom->atom && m->data.data32[0] == END_MESSAGE;
    }
    free(event);
  }
  printf("played %s\n", argv[1]);
  TAVRO_MP4Play_Stop(PORT);
  TAVRO_MP4Play_CloseFile(PORT);
  free(atom);
  xcb_disconnect(x);
  return 0;
}
