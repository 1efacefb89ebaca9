/* The floor for the notification road: a bare watcher that does what the
 * road must do at the least, with nothing of Brenvik's own. For each entry
 * created in FOLDER: the same 1 s settling pause, one read of the file, one
 * libcurl POST of a small JSON text message to URL (a new connection each
 * time, as the road makes), then the next event.
 *
 *   bare_watcher FOLDER URL API_KEY SESSION
 *
 * Prints "watching" once the watch is in place; ends on SIGTERM. */
#define _GNU_SOURCE
#include <curl/curl.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

static size_t discard(char *data, size_t size, size_t count, void *user) {
    (void)data;
    (void)user;
    return size * count;
}

static void post(const char *url, const char *api_key, const char *session, const char *text, size_t length) {
    char *body = malloc(length + 256);
    if (!body) return;
    /* The file's first bytes stand in for the message, kept to plain characters. */
    size_t n = 0;
    for (size_t i = 0; i < length && n < 64; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') body[128 + n++] = text[i];
    int written = snprintf(body, 128, "{\"chatId\":\"919876543210@c.us\",\"session\":\"%s\",\"text\":\"", session);
    memmove(body + written, body + 128, n);
    strcpy(body + written + n, "\"}");
    char key_header[256];
    snprintf(key_header, sizeof key_header, "X-Api-Key: %s", api_key);
    CURL *c = curl_easy_init();
    struct curl_slist *headers = curl_slist_append(NULL, "Content-Type: application/json");
    headers = curl_slist_append(headers, key_header);
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_perform(c);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    free(body);
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s FOLDER URL API_KEY SESSION\n", argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, argv[1], IN_CREATE) < 0) {
        perror("inotify");
        return 1;
    }
    printf("watching\n");
    fflush(stdout);
    char events[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        ssize_t got = read(fd, events, sizeof events);
        if (got <= 0) return 0;
        for (char *p = events; p < events + got;) {
            const struct inotify_event *e = (const struct inotify_event *)p;
            p += sizeof *e + e->len;
            if (!e->len) continue;
            sleep(1);
            char path[4096];
            snprintf(path, sizeof path, "%s/%s", argv[1], e->name);
            FILE *f = fopen(path, "rb");
            if (!f) continue;
            char text[65536];
            size_t length = fread(text, 1, sizeof text, f);
            fclose(f);
            post(argv[2], argv[3], argv[4], text, length);
        }
    }
}
