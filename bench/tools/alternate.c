/* Times two commands side by side: WARMUP runs of each, then RUNS pairs in alternating
 * order (A B, B A, ...), so that drift and noise of the machine fall on both alike.
 * Prints one line: median wall time of A and of B in microseconds, the median of the
 * per-pair ratios A/B, and the median CPU time (user + system, children included) of
 * A and of B in microseconds.
 *
 *   alternate RUNS WARMUP -- A [ARGS...] -- B [ARGS...]
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct sample {
  double wall_us, cpu_us;
};

static struct sample run_once(char *const argv[]) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    fprintf(stderr, "alternate: cannot start %s\n", argv[0]);
    exit(2);
  }
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {}
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "alternate: %s failed (wait status %d)\n", argv[0], status);
    exit(2);
  }
  struct sample s;
  s.wall_us = (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
  s.cpu_us = usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 +
             usage.ru_stime.tv_usec;
  return s;
}

static int ascending(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *values, int count) {
  qsort(values, (size_t)count, sizeof *values, ascending);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char **argv) {
  if (argc < 6 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: alternate RUNS WARMUP -- A [ARGS...] -- B [ARGS...]\n");
    return 2;
  }
  int runs = atoi(argv[1]), warmup = atoi(argv[2]);
  char **a = argv + 4, **b = NULL;
  for (char **word = a; *word; ++word) {
    if (strcmp(*word, "--") == 0) {
      *word = NULL;
      b = word + 1;
      break;
    }
  }
  if (!b || !*b || runs < 1) return 2;
  for (int i = 0; i < warmup; ++i) {
    run_once(a);
    run_once(b);
  }
  double *wall_a = calloc(runs, sizeof(double)), *wall_b = calloc(runs, sizeof(double));
  double *cpu_a = calloc(runs, sizeof(double)), *cpu_b = calloc(runs, sizeof(double));
  double *ratio = calloc(runs, sizeof(double));
  for (int i = 0; i < runs; ++i) {
    struct sample sa, sb;
    if (i % 2 == 0) {
      sa = run_once(a);
      sb = run_once(b);
    } else {
      sb = run_once(b);
      sa = run_once(a);
    }
    wall_a[i] = sa.wall_us;
    wall_b[i] = sb.wall_us;
    cpu_a[i] = sa.cpu_us;
    cpu_b[i] = sb.cpu_us;
    ratio[i] = sa.wall_us / sb.wall_us;
  }
  printf("%.1f %.1f %.4f %.1f %.1f\n", median(wall_a, runs), median(wall_b, runs),
         median(ratio, runs), median(cpu_a, runs), median(cpu_b, runs));
  return 0;
}
