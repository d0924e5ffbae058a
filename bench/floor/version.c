/* Floor of `tiltvane version`: the same two lines, one write each. */
#include "floor.h"

int main(void) {
  put("Version:\n");
  put("tiltvane v0.0.3\n");
  return 0;
}
