/* veltara-guard <group>: the guard of one process group started by the shell.
 *
 * Descriptor 3 is the read end of the shell's lifeline, a pipe whose write end only the shell
 * holds and never writes: when the shell is gone (exit, crash, SIGKILL) the pipe reads end of
 * file and the guard kills the whole group <group>, so that the backend's own children go too. It
 * leaves quietly once the group is empty. A program of its own, exec'd by the shell's process
 * layer, so that it holds a few hundred kilobytes rather than a copy of the shell's toolkit. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = NULL;
  errno = 0;
  const long group = strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || group <= 1) return 2;
  if (fcntl(3, F_GETFD) < 0) return 2; /* no lifeline: started by something else than the shell */

  prctl(PR_SET_NAME, "veltara-guard");
  signal(SIGPIPE, SIG_IGN);
  for (;;) {
    struct pollfd lifeline = {3, POLLIN, 0};
    if (poll(&lifeline, 1, 1000) > 0) {
      char byte = 0;
      const ssize_t n = read(3, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        kill(-(pid_t)group, SIGKILL);
        return 0;
      }
    }
    if (kill(-(pid_t)group, 0) != 0 && errno == ESRCH) return 0;
  }
}
