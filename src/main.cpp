/*
 * Hands the process arguments to cmd::Execute and returns its exit status.
 */
#include "cmd/root.hpp"

int main(int argc, char** argv) {
  return cmd::Execute(argc, argv);
}
