/* Floor of `tiltvane normal -d OUTPUT`. */

#include "floor.h"

int main(int argc, char **argv) {
  rotate(argc > 1 ? argv[1] : "eDP", "normal", "0 0 0 0 0 0 0 0 0");
  return 0;
}
