/* Runs two daemons side by side for SECONDS and reports, for each, its peak resident
 * set (VmHWM), its anonymous resident memory (RssAnon: heap and stack, what a leak
 * grows; library pages come and go with the page cache) early (median of the samples
 * of seconds 5 to 10) and late (median of the last five seconds), all in KiB, and the
 * CPU time it and its reaped children used, in microseconds. Samples every 100 ms.
 * Each daemon gets BENCH_TALLY set to its own tally file (see standin.c).
 *
 *   footprint SECONDS TALLY_A TALLY_B -- A [ARGS...] -- B [ARGS...]
 * prints two lines "hwm early late cpu_us", for A and then for B.
 */
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

#define MAX_SAMPLES 4096

struct daemon {
  pid_t pid;
  long hwm, early, late;
  double cpu_us;
  long early_rss[MAX_SAMPLES], late_rss[MAX_SAMPLES];
  int early_count, late_count;
};

static char **with_tally(const char *tally) {
  size_t count = 0;
  while (environ[count]) ++count;
  char **env = calloc(count + 2, sizeof *env);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i)
    if (strncmp(environ[i], "BENCH_TALLY=", 12) != 0) env[kept++] = environ[i];
  env[kept] = malloc(strlen(tally) + 13);
  sprintf(env[kept], "BENCH_TALLY=%s", tally);
  return env;
}

static pid_t start(char *const argv[], const char *tally) {
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  if (posix_spawnp(&pid, argv[0], &actions, NULL, argv, with_tally(tally)) != 0) {
    fprintf(stderr, "footprint: cannot start %s\n", argv[0]);
    exit(2);
  }
  return pid;
}

/* A "Vm...:" figure of /proc/PID/status in KiB, or -1. */
static long status_kib(pid_t pid, const char *key) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE *file = fopen(path, "re");
  long value = -1;
  if (!file) return value;
  size_t length = strlen(key);
  while (fgets(line, sizeof line, file))
    if (strncmp(line, key, length) == 0) value = atol(line + length);
  fclose(file);
  return value;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void sample(struct daemon *d, double elapsed, double seconds) {
  long rss = status_kib(d->pid, "RssAnon:");
  if (elapsed >= 5 && elapsed < 10 && d->early_count < MAX_SAMPLES)
    d->early_rss[d->early_count++] = rss;
  if (elapsed >= seconds - 5 && d->late_count < MAX_SAMPLES) d->late_rss[d->late_count++] = rss;
}

static int ascending(const void *a, const void *b) {
  long x = *(const long *)a, y = *(const long *)b;
  return (x > y) - (x < y);
}

static long median(long *values, int count) {
  if (count == 0) return -1;
  qsort(values, (size_t)count, sizeof *values, ascending);
  return values[count / 2];
}

static void finish(struct daemon *d) {
  d->hwm = status_kib(d->pid, "VmHWM:");
  d->early = median(d->early_rss, d->early_count);
  d->late = median(d->late_rss, d->late_count);
  kill(d->pid, SIGKILL);
  int status;
  struct rusage usage;
  while (wait4(d->pid, &status, 0, &usage) < 0) {}
  d->cpu_us = usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec +
              usage.ru_stime.tv_sec * 1e6 + usage.ru_stime.tv_usec;
}

int main(int argc, char **argv) {
  if (argc < 7 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: footprint SECONDS TALLY_A TALLY_B -- A... -- B...\n");
    return 2;
  }
  double seconds = atof(argv[1]);
  char **a = argv + 5, **b = NULL;
  for (char **word = a; *word; ++word) {
    if (strcmp(*word, "--") == 0) {
      *word = NULL;
      b = word + 1;
      break;
    }
  }
  if (!b || !*b) return 2;
  static struct daemon d[2];
  d[0].pid = start(a, argv[2]);
  d[1].pid = start(b, argv[3]);
  double began = now();
  for (double elapsed = 0; elapsed < seconds; elapsed = now() - began) {
    for (int i = 0; i < 2; ++i) sample(&d[i], elapsed, seconds);
    usleep(100 * 1000);
  }
  for (int i = 0; i < 2; ++i) {
    finish(&d[i]);
    printf("%ld %ld %ld %.0f\n", d[i].hwm, d[i].early, d[i].late, d[i].cpu_us);
  }
  return 0;
}
