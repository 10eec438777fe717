/*
 * A weston module for the Wayland tests: a keyboard that the test types on.
 *
 * weston's headless back end has no input devices, so this module adds a
 * seat with a keyboard of its own and presses its keys as a FIFO tells it.
 * Each line names key events by their Linux input codes, "+N" for a press and
 * "-N" for a release: "+28 -28" is Return, "+42 +15 -15 -42" Shift+Tab. The
 * keys go where weston sends any keyboard's keys, to the surface holding the
 * keyboard focus, which the shell gives a window as it maps. Loaded with
 * weston --modules=<path of this module>, the FIFO named by the environment
 * variable KORVANE_WESTON_KEYS.
 *
 * Where the keys go is written to the file KORVANE_WESTON_FOCUS names, each
 * time the keyboard focus moves: "<client's process id>/<surface id>" as
 * weston's scene graph names the surface, or "none".
 */
#include <libweston/libweston.h>
#include <wayland-server-core.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* libweston exports these for its back ends; only its private headers
 * declare them. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *compositor, const char *seat_name);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
void weston_seat_release(struct weston_seat *seat);
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);

struct test_keyboard {
	struct weston_seat seat;
	struct wl_event_source *source;
	struct wl_listener destroy;
	struct wl_listener focus;
	const char *focus_path;
	int fd;
	char line[512];
	size_t used;
};

static void
press_line(struct test_keyboard *keyboard, char *line)
{
	char *saved = NULL;
	char *token;
	for (token = strtok_r(line, " \t\r", &saved); token; token = strtok_r(NULL, " \t\r", &saved)) {
		char *end = NULL;
		long code = strtol(token + 1, &end, 10);
		struct timespec now;
		if ((token[0] != '+' && token[0] != '-') || end == token + 1 || *end != '\0' || code <= 0 || code > 767) {
			weston_log("korvane keys: ignoring \"%s\"\n", token);
			continue;
		}
		clock_gettime(CLOCK_MONOTONIC, &now);
		notify_key(&keyboard->seat, &now, (uint32_t)code,
			   token[0] == '+' ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED,
			   STATE_UPDATE_AUTOMATIC);
	}
}

static int
fifo_readable(int fd, uint32_t mask, void *data)
{
	struct test_keyboard *keyboard = data;
	(void)mask;
	for (;;) {
		ssize_t got = read(fd, keyboard->line + keyboard->used, sizeof keyboard->line - 1 - keyboard->used);
		char *newline;
		if (got <= 0)
			break;
		keyboard->used += (size_t)got;
		keyboard->line[keyboard->used] = '\0';
		while ((newline = strchr(keyboard->line, '\n')) != NULL) {
			size_t length = (size_t)(newline - keyboard->line) + 1;
			*newline = '\0';
			press_line(keyboard, keyboard->line);
			memmove(keyboard->line, keyboard->line + length, keyboard->used - length + 1);
			keyboard->used -= length;
		}
		/* A line longer than the buffer is dropped. */
		if (keyboard->used == sizeof keyboard->line - 1)
			keyboard->used = 0;
	}
	return 0;
}

static void
focus_moved(struct wl_listener *listener, void *data)
{
	struct test_keyboard *keyboard = wl_container_of(listener, keyboard, focus);
	struct weston_keyboard *seat_keyboard = data;
	struct weston_surface *surface = seat_keyboard->focus;
	char text[64] = "none\n";
	char temporary[4096];
	FILE *file;
	if (surface && surface->resource) {
		pid_t pid = 0;
		wl_client_get_credentials(wl_resource_get_client(surface->resource), &pid, NULL, NULL);
		snprintf(text, sizeof text, "%d/%u\n", (int)pid, wl_resource_get_id(surface->resource));
	}
	/* Replaced in one step, so that a reader never sees half of it. */
	snprintf(temporary, sizeof temporary, "%s.new", keyboard->focus_path);
	file = fopen(temporary, "w");
	if (!file)
		return;
	fputs(text, file);
	if (fclose(file) == 0)
		rename(temporary, keyboard->focus_path);
}

static void
compositor_destroyed(struct wl_listener *listener, void *data)
{
	struct test_keyboard *keyboard = wl_container_of(listener, keyboard, destroy);
	(void)data;
	wl_list_remove(&keyboard->destroy.link);
	if (keyboard->focus_path)
		wl_list_remove(&keyboard->focus.link);
	wl_event_source_remove(keyboard->source);
	close(keyboard->fd);
	weston_seat_release(&keyboard->seat);
	free(keyboard);
}

WL_EXPORT int
wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
	const char *path = getenv("KORVANE_WESTON_KEYS");
	struct test_keyboard *keyboard;
	(void)argc;
	(void)argv;
	if (!path || !*path) {
		weston_log("korvane keys: KORVANE_WESTON_KEYS names no FIFO\n");
		return -1;
	}
	keyboard = calloc(1, sizeof *keyboard);
	if (!keyboard)
		return -1;
	/* Opened for writing too, so that the FIFO never reads as ended when a
	 * writer closes it. */
	keyboard->fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (keyboard->fd < 0) {
		weston_log("korvane keys: cannot open %s: %s\n", path, strerror(errno));
		free(keyboard);
		return -1;
	}
	weston_seat_init(&keyboard->seat, compositor, "korvane-test");
	if (weston_seat_init_keyboard(&keyboard->seat, NULL) < 0) {
		weston_log("korvane keys: no keyboard (no keymap?)\n");
		weston_seat_release(&keyboard->seat);
		close(keyboard->fd);
		free(keyboard);
		return -1;
	}
	keyboard->source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), keyboard->fd,
						WL_EVENT_READABLE, fifo_readable, keyboard);
	keyboard->focus_path = getenv("KORVANE_WESTON_FOCUS");
	if (keyboard->focus_path && *keyboard->focus_path) {
		keyboard->focus.notify = focus_moved;
		wl_signal_add(&weston_seat_get_keyboard(&keyboard->seat)->focus_signal, &keyboard->focus);
	} else {
		keyboard->focus_path = NULL;
	}
	keyboard->destroy.notify = compositor_destroyed;
	wl_signal_add(&compositor->destroy_signal, &keyboard->destroy);
	weston_log("korvane keys: a keyboard on seat korvane-test, keys from %s\n", path);
	return 0;
}
