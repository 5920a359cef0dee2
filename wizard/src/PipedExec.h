// The engine as a child process: started with an argument vector, standard
// input from the null device, standard output on a pipe that the wizard
// reads. One declaration, a body per system (PipedExec.cpp for Linux,
// wizard/win/PipedExec_win.cpp for Windows): pid and phandle hold a pid and
// a descriptor there, a process handle and a pipe handle here.
#pragma once
#include <pthread.h>
#include <cstdint>

class PipedExec {
public:
  PipedExec();
  ~PipedExec();
  PipedExec(const PipedExec &) = delete;
  PipedExec &operator=(const PipedExec &) = delete;

  // Starts path with args (null-terminated, args[0] the program path).
  // Returns the child's pid, or -1 when path does not exist or the start failed.
  int exec(const char *path, const char *const args[]);
  // Waits until the child has ended; its wait status, with bit 0 set when
  // the run was cancelled. A child ended by a signal that no cancel sent
  // failed: its status is that of exit code 128 + the signal (low byte 0).
  // -1 when no child runs.
  int cwait();
  // One read of at most 256 bytes of the child's output: bytes read, 0 at
  // the end of the output (the child has ended and its output is read,
  // even when a process it started holds the pipe), negative on error.
  int read(char *buf);
  // Marks the run cancelled and sends SIGTERM, but only while the child has
  // not been reaped (its pid cannot belong to another process yet); cwait
  // kills a child that is still there some seconds later.
  int brk();

  intptr_t pid;
  intptr_t phandle;
  bool breaked;
  int  status;
  // The signal that ended the child when the wizard had not cancelled it
  // (a crash, another program's kill); 0 otherwise. Such a run failed.
  int  termSignal;

private:
  void waitEnd();
  bool ended();           // the child has ended (reaped or not)
  pthread_mutex_t lock;   // guards reaped against brk
  bool reaped;
  bool waited;
  bool killed;            // the child outlived the cancel and was killed
  long long breakAt;      // when the cancel was sent (monotonic ms)
};
