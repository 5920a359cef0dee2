// The engine driver: everything the wizard knows about disks and does to
// them goes through the engine program, started as a child process.
#pragma once
#include "wizard/src/PipedExec.h"
#include "wizard/src/myevents.h"
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

// A growable array of owned pointers; grows by one slot per add.
template <class T> class t_array {
public:
  t_array() : v(nullptr), count(0) {}
  ~t_array()
  {
    for (int i = 0; i < count; i++) delete v[i];
    delete[] v;
  }
  t_array(const t_array &) = delete;
  t_array &operator=(const t_array &) = delete;
  int add(const T &item)
  {
    T *copy = new T(item);
    T **grown = new T *[count + 1];
    for (int i = 0; i < count; i++) grown[i] = v[i];
    grown[count] = copy;
    delete[] v;
    v = grown;
    return count++;
  }
  int size() const { return count; }
  T *get(int i) const { return v[i]; }

  T **v;
  int count;
};

// One line of text, a heap copy.
class Line {
public:
  explicit Line(const char *text) : line(strdup(text ? text : "")) {}
  Line(const Line &o) : line(strdup(o.line)) {}
  Line &operator=(const Line &) = delete;
  ~Line() { free(line); }
  char *line;
};

// A zero-filled heap buffer of fixed size.
class afbuf {
public:
  explicit afbuf(unsigned n) : size(n), buffer(static_cast<char *>(calloc(n ? n : 1, 1))) {}
  afbuf(const afbuf &) = delete;
  afbuf &operator=(const afbuf &) = delete;
  ~afbuf() { free(buffer); }
  unsigned getSize() const { return size; }
  unsigned size;
  char *buffer;
};

// Room for sizes of any disk: the size column is read to the end of the line.
enum { SIZE_TEXT = 16 };

// One row of the engine's partition list: a partition or a free area
// (type "Free").
struct PartitionInfo {
  char     id[3];
  unsigned pd;
  char     drive[3];
  char     type[5];
  char     hexid[3];
  char     descr[10];
  char     format[9];
  char     related[9];
  char     label[12];
  float    nsize;
  char     size[SIZE_TEXT];
  bool     selected;
  char     driveLetter[3];   // "X:" as the Windows wizard's driveOf fills it
};

struct PhDiskInfo {
  unsigned pd;
  float    nsize;
  char     size[SIZE_TEXT];
};

typedef t_array<PartitionInfo> PartitionInfoArray;
typedef t_array<PhDiskInfo>    PhDiskInfoArray;
typedef t_array<Line>          LineArray;

// What an image name may hold on this system: whether the backslash
// separates folders, and the length a name must stay below.
struct ImageNameRules {
  bool     backslashPaths;
  unsigned maxLen;
};
extern const ImageNameRules imageNameRules;

extern const char *zarvo_exe;   // the engine program's file name
extern const char *zarvoout;    // the engine's log file of a listing
// Slots 0-5 of a listing's arguments: the engine, its log file and the
// quiet switches.
void listingSwitches(const char *args[], const char *engine);
extern char progDir[4096];      // the wizard's folder, with a trailing "/"
// Called again and again while a listing engine runs, so that the window
// stays alive; null: the listing simply waits.
extern void (*listingIdle)(void);
// Stops a listing engine that runs (the user leaves while it lists); the
// listing then fails. True when one was running.
bool stopListing(void);

// Final status of a run that the waiter did not report in time: a failure
// (exit code 255, low byte 0), never success.
enum { RC_TIMEOUT = 255 << 8, RC_NOIMAGE = 254 << 8 };

// The status of a run as the pages read it.
inline bool rcCancelled(int rc) { return (rc & 0xFF) != 0; }

class ZarvoEngine {
public:
  ZarvoEngine();
  ~ZarvoEngine();
  ZarvoEngine(const ZarvoEngine &) = delete;
  ZarvoEngine &operator=(const ZarvoEngine &) = delete;

  // Runs the engine with the listing switches in slots 0-5 and the command
  // words from slot 6 on (null slot after them); the log file's lines go to
  // lines. -1 on failure, else the child's pid.
  int executeWait(const char *args[], LineArray &lines);
  static void copyVal(const char *line, char *buf, int pos, int len);
  int listPartitions(PartitionInfoArray &plist, PhDiskInfoArray &dlist);
  // Grab of the partitions in ids (each id followed by a blank) into file.
  bool createImage(const char *ids, const char *file, bool noDummy);
  bool expandImage(const char *file, int newsize);
  // The engine's next output line (read in chunks of at most 256 bytes)
  // made fit to show in str, its percentage or -1 for a message; false at
  // the end of the output. Lines that one read brought together are handed
  // out one by one and a line split over reads whole, so a busy machine
  // neither glues a message to a progress line nor drops the last one.
  bool getPercent(char *str, int len, int &percent);
  int brk();
  int getrc();
  // After getrc: the signal that ended the engine unasked (a crash), or 0.
  int endSignal() const { return pe->termSignal; }

  char      *zarvo;
  PipedExec *pe;
  int        rc;
  HEV        rcavail;

private:
  bool start(const char *const args[]);
  static void *pehandler(void *engine);
  pthread_t waiter;
  bool      waiterRunning;
  std::string pending;   // output read but not yet handed out
};

// The rows of a listing log: the lines after the first "==" line, while
// they begin with a digit. Used by listPartitions.
void parseListing(const LineArray &lines, PartitionInfoArray &plist, PhDiskInfoArray &dlist);
// A chunk of engine output made fit to show: control characters dropped,
// at most len - 1 characters, zero-filled to len.
void linecopy(char *str, const char *chunk, int len);
// The percentage at the start of a chunk: its whole-number part, -1 when
// the chunk is a message.
int chunkPercent(const char *chunk);
// Why an image file name cannot be passed to the engine (a text to show),
// or null when it can.
const char *imageNameProblem(const char *name);
// The engine takes the words after its switches, joined with blanks, up to
// this length.
enum { ENGINE_COMMAND_MAX = 259 };
// Why a grab of ids into name, or an expand of name to newsize, cannot be
// passed to the engine (a text to show: the name's problem, or a command
// longer than the engine takes), or null when it can.
const char *grabProblem(const char *ids, const char *name, bool noDummy);
const char *expandProblem(const char *name, int newsize);
// The name as one quoted word of the engine's command language; false when
// it cannot be carried (see imageNameProblem).
bool quoteImageName(const char *name, std::string &out);
// Whether the first bytes of a file mark an image that cannot be expanded:
// a compressed one, or an image file of the engine's own.
bool compressedImageHead(const unsigned char *head, size_t n);
// The file that a grab into name creates: the engine gives a name without
// an extension (no "." after the last "/") the extension ".hdd".
std::string grabImageName(const char *name);

// A grab over an existing image keeps the old file whole until the new one
// is complete: the old file waits under a free name in the same folder
// while the engine writes, and comes back when the grab fails or is
// cancelled. The engine is given the image name as always.
struct ImageKeep {
  std::string image;   // the file the grab creates
  std::string aside;   // where the old file waits; empty when there was none
};
// Whether the file that a grab into name creates exists already.
bool grabImageExists(const char *name);
// Before the grab: moves an existing image aside. False when it could not
// be moved (nothing has changed then, and the grab must not start).
bool keepImage(const char *name, ImageKeep &keep);
// After the grab. Success: the old file goes. Otherwise the grab's own file
// goes and the old one is put back under its name. False when the old file
// could not be put back: it is still under keep.aside.
bool settleImage(ImageKeep &keep, bool succeeded);
// The status of a grab as the pages take it: an engine that ended with 0
// but left no file under the image's name did not grab (another program
// under the engine's name, or one that ignored the command), so the run
// counts as failed (RC_NOIMAGE) and an old image is put back.
int grabStatus(const ImageKeep &keep, int status);

// The file operations of the above, a body per system.
bool imageFileExists(const std::string &name);
// Moves name to a new, free name beside it (which goes to aside).
bool moveAside(const std::string &name, std::string &aside);
// Renames from to to, replacing a file to that exists.
bool replaceFile(const std::string &from, const std::string &to);
bool removeFile(const std::string &name);
