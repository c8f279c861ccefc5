/* A tiny host of libvesk: prints the library's version and its per-user directory. */
#include <stdio.h>

#include <vesk/vesk.h>

int main(void) {
  printf("version: %s\n", vesk_version());
  printf("user directory: %s\n", vesk_user_directory());
  return 0;
}
