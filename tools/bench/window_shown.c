/* Starts a program and reports how long it takes until its top-level window
 * is mapped and first drawn, timed from just before fork().
 *
 *   window_shown [--title PREFIX] [--timeout-ms N] [--quit] -- PROGRAM [ARGS...]
 *
 * Before the fork it selects SubstructureNotify on the root window, so no map
 * can be missed, and it puts a Damage object on every new top-level window, so
 * the first drawing into the window is seen too. It prints, one per line:
 *
 *   pid N            the program's process id, at once
 *   mapped_ms T      the first MapNotify of a window whose title starts with PREFIX
 *   painted_ms T     the first drawing into that window after the map
 *
 * With --quit it then sends the program SIGTERM, reaps it and prints
 * "exit STATUS". Without it, it stays the program's parent until SIGTERM or
 * SIGINT, passes the signal on and reaps it, so no zombie is left behind.
 * Runs without a window manager (Xvfb): top-level windows are root's children. */
#define _GNU_SOURCE
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t atom = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return atom;
}

/* True when the window's _NET_WM_NAME (or WM_NAME) starts with `prefix`. */
static int title_matches(xcb_connection_t* c, xcb_window_t w, xcb_atom_t net_wm_name, const char* prefix) {
    const xcb_atom_t names[2] = {net_wm_name, XCB_ATOM_WM_NAME};
    const size_t n = strlen(prefix);
    for (int i = 0; i < 2; ++i) {
        if (names[i] == XCB_ATOM_NONE) {
            continue;
        }
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, names[i], XCB_GET_PROPERTY_TYPE_ANY, 0, 256), NULL);
        if (!r) {
            continue;
        }
        const int len = xcb_get_property_value_length(r);
        const int ok = len >= (int)n && memcmp(xcb_get_property_value(r), prefix, n) == 0;
        free(r);
        if (ok) {
            return 1;
        }
    }
    return 0;
}

static volatile sig_atomic_t stop_signal = 0;
static void on_signal(int sig) { stop_signal = sig; }

static int end_child(pid_t pid, int sig) {
    int status = 0;
    kill(pid, sig);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
    const char* prefix = "Brenvik";
    long timeout_ms = 20000;
    int quit = 0;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            prefix = argv[++i];
        } else if (strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
            timeout_ms = strtol(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--quit") == 0) {
            quit = 1;
        } else if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (i >= argc) {
        fprintf(stderr, "usage: window_shown [--title PREFIX] [--timeout-ms N] [--quit] -- PROGRAM [ARGS...]\n");
        return 2;
    }

    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "window_shown: cannot open the display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_query_extension_reply_t* damage_ext = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage_ext || !damage_ext->present) {
        fprintf(stderr, "window_shown: the X server has no DAMAGE extension\n");
        return 1;
    }
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), NULL));
    const xcb_atom_t net_wm_name = intern(c, "_NET_WM_NAME");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    /* A round trip: the selection is in force before the program exists. */
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    const int fd = xcb_get_file_descriptor(c);
    const double t0 = now_ms();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("window_shown: fork");
        return 1;
    }
    if (pid == 0) {
        close(fd);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execvp(argv[i], argv + i);
        perror("window_shown: exec");
        _exit(127);
    }
    printf("pid %d\n", (int)pid);
    fflush(stdout);

    /* The Damage object of each top-level window, to reset it at the map:
     * the server's own background fill at the map is not the program's drawing. */
    enum { kMaxWindows = 64 };
    xcb_window_t windows[kMaxWindows];
    xcb_damage_damage_t damages[kMaxWindows];
    int n_windows = 0;
    xcb_window_t target = XCB_WINDOW_NONE;
    int painted = 0;
    int result = 0;
    while (!painted && !stop_signal) {
        xcb_generic_event_t* ev;
        while ((ev = xcb_poll_for_event(c)) != NULL) {
            const double t = now_ms();
            const uint8_t type = ev->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const xcb_create_notify_event_t* e = (const xcb_create_notify_event_t*)ev;
                if (e->parent == screen->root && !e->override_redirect && n_windows < kMaxWindows) {
                    windows[n_windows] = e->window;
                    damages[n_windows] = xcb_generate_id(c);
                    xcb_damage_create(c, damages[n_windows], e->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    ++n_windows;
                    xcb_flush(c);
                }
            } else if (type == XCB_MAP_NOTIFY && target == XCB_WINDOW_NONE) {
                const xcb_map_notify_event_t* e = (const xcb_map_notify_event_t*)ev;
                if (!e->override_redirect) {
                    /* Reset first, before the title's round trip, so the program's
                     * first drawing cannot slip in between. */
                    for (int k = 0; k < n_windows; ++k) {
                        if (windows[k] == e->window) {
                            xcb_damage_subtract(c, damages[k], XCB_NONE, XCB_NONE);
                        }
                    }
                    if (title_matches(c, e->window, net_wm_name, prefix)) {
                        target = e->window;
                        printf("mapped_ms %.3f\n", t - t0);
                        fflush(stdout);
                    }
                }
            } else if (type == damage_ext->first_event + XCB_DAMAGE_NOTIFY && target != XCB_WINDOW_NONE) {
                const xcb_damage_notify_event_t* e = (const xcb_damage_notify_event_t*)ev;
                if (e->drawable == target) {
                    printf("painted_ms %.3f\n", t - t0);
                    fflush(stdout);
                    painted = 1;
                }
            }
            free(ev);
        }
        if (painted || xcb_connection_has_error(c)) {
            break;
        }
        const double left = (double)timeout_ms - (now_ms() - t0);
        if (left <= 0) {
            fprintf(stderr, "window_shown: no window \"%s...\" drawn within %ld ms\n", prefix, timeout_ms);
            result = 1;
            break;
        }
        if (waitpid(pid, NULL, WNOHANG) == pid) {
            fprintf(stderr, "window_shown: the program ended before its window was drawn\n");
            return 1;
        }
        struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
        poll(&p, 1, left < 50 ? (int)left + 1 : 50);
    }
    xcb_disconnect(c);

    if (quit || result != 0) {
        printf("exit %d\n", end_child(pid, SIGTERM));
        return result;
    }
    /* No SA_RESTART: the wait ends on the program's end or on a signal. */
    int status = 0;
    while (waitpid(pid, &status, 0) != pid) {
        if (errno == EINTR && stop_signal) {
            printf("exit %d\n", end_child(pid, SIGTERM));
            return 0;
        }
    }
    return 0;
}
