/* The least a program can do for each benchmark item: plain C, no buffering, the same
 * system calls and X calls the task needs and nothing else. Shared by the floor programs. */
#ifndef FLOOR_H
#define FLOOR_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

extern char **environ;

static inline void put(const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t done = write(1, text, left);
    if (done <= 0) return;
    text += done;
    left -= (size_t)done;
  }
}

/* A captured run: stdin from /dev/null, stdout and stderr drained from pipes while the
 * child runs, then reaped. Exits 1 when the child fails, as the program's fatal path. */
static inline void run_captured(char *const argv[]) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int failed = posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (failed) exit(1);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  char chunk[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (read(fds[i].fd, chunk, sizeof chunk) <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) exit(1);
}

/* xrandr for the output, then one `sh -c` per slave pointer on a fresh connection. */
static inline void rotate(const char *output, const char *rotation, const char *matrix) {
  char *xrandr[] = {"xrandr", "--output", (char *)output, "--rotate", (char *)rotation, NULL};
  run_captured(xrandr);
  Display *display = XOpenDisplay(NULL);
  if (!display) exit(1);
  fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  int count = 0;
  XDeviceInfo *devices = XListInputDevices(display, &count);
  for (int i = 0; i < count; ++i) {
    if (devices[i].use != IsXExtensionPointer) continue;
    char command[256];
    snprintf(command, sizeof command,
             "xinput set-prop %lu --type=float 'Coordinate Transformation Matrix' %s",
             (unsigned long)devices[i].id, matrix);
    char *sh[] = {"sh", "-c", command, NULL};
    run_captured(sh);
  }
  if (devices) XFreeDeviceList(devices);
  XCloseDisplay(display);
}

static const char *const axis_files[3] = {"in_accel_x_raw", "in_accel_y_raw", "in_accel_z_raw"};

static inline int by_name(const void *a, const void *b) {
  return strcmp(*(char *const *)a, *(char *const *)b);
}

/* The axis files: one listing of the devices directory, entries in byte order, the first
 * entry holding each file wins; then three reads and three parses. */
static inline void read_accel(const char *devices, long long value[3]) {
  char *names[256];
  int count = 0;
  DIR *dir = opendir(devices);
  if (dir) {
    struct dirent *entry;
    while ((entry = readdir(dir)) && count < 256)
      if (entry->d_name[0] != '.') names[count++] = strdup(entry->d_name);
    closedir(dir);
  }
  qsort(names, (size_t)count, sizeof names[0], by_name);
  char path[3][640] = {{0}};
  int missing = 3;
  for (int i = 0; i < count; ++i) {
    char entry[512];
    snprintf(entry, sizeof entry, "%s/%s", devices, names[i]);
    int fd = open(entry, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    for (int axis = 0; axis < 3 && missing > 0; ++axis) {
      if (path[axis][0] || faccessat(fd, axis_files[axis], F_OK, AT_SYMLINK_NOFOLLOW)) continue;
      snprintf(path[axis], sizeof path[axis], "%s/%s", entry, axis_files[axis]);
      --missing;
    }
    close(fd);
    if (missing == 0) break;
  }
  for (int i = 0; i < count; ++i) free(names[i]);
  for (int axis = 0; axis < 3; ++axis) {
    char text[64] = {0};
    value[axis] = 0;
    int fd = path[axis][0] ? open(path[axis], O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) continue;
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got > 0) value[axis] = strtoll(text, NULL, 0);
  }
}

/* The four rules and their presets, in the order the program tries them; nothing when none
   holds. A copy of the table in src/sys/position.cpp: the floor is plain C. */
static inline void set_orientation(const char *output) {
  long long v[3];
  read_accel("/sys/bus/iio/devices", v);
  long long x = v[0], y = v[1];
  if (x >= -3 && x <= 3 && y <= -6) rotate(output, "normal", "0 0 0 0 0 0 0 0 0");
  else if (x >= -3 && x <= 3 && y >= 6) rotate(output, "inverted", "-1 0 1 0 -1 1 0 0 1");
  else if (x >= 6 && y >= -3 && y <= 3) rotate(output, "left", "0 -1 1 1 0 0 0 0 1");
  else if (x <= -3 && y >= -3 && y <= 3) rotate(output, "right", "0 1 0 -1 0 1 0 0 1");
}

#endif
