/* Links against the installed library through vesk::vesk and calls it. */
#include <stdio.h>

#include <vesk/vesk.h>

int main(void) {
  printf("version: %s\n", vesk_version());
  return vesk_event_type(NULL) == 0 ? 0 : 1;
}
