#include "wizard/src/engine.h"
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstdio>

const char *zarvoout = "zarvo.out";

void listingSwitches(const char *args[], const char *engine)
{
  args[0] = engine;
  args[1] = "-l:zarvo.out";
  args[2] = "-7";
  args[3] = "-B-";
  args[4] = "-t-";
  args[5] = "-q";
}

char progDir[4096];

enum { PATH_BUF = 4096, CHUNK = 256, GETRC_WAIT = 10000 };

ZarvoEngine::ZarvoEngine()
    : zarvo(static_cast<char *>(calloc(PATH_BUF, 1))), pe(new PipedExec()), rc(0),
      rcavail(myevent_new()), waiter(), waiterRunning(false)
{
  snprintf(zarvo, PATH_BUF, "%s%s", progDir, zarvo_exe);
}

ZarvoEngine::~ZarvoEngine()
{
  // The driver outlives its threads: a child still running is ended first.
  if (waiterRunning) {
    if (myevent_wait(rcavail, 0) != 0) pe->brk();
    pthread_join(waiter, nullptr);
  }
  myevent_close(&rcavail);
  delete pe;
  free(zarvo);
}

void ZarvoEngine::copyVal(const char *line, char *buf, int pos, int len)
{
  int n = (int)strlen(line);
  if (pos >= n) return;
  const char *b = line + pos;
  int w = n - pos < len ? n - pos : len;
  while (w > 0 && isspace((unsigned char)*b)) b++, w--;
  while (w > 0 && isspace((unsigned char)b[w - 1])) w--;
  memcpy(buf, b, (size_t)w);
  buf[w] = 0;
}

struct Column {
  size_t offset;
  int pos, len;
};

// The fixed columns of a row of "part -s -w-".
static const Column partColumns[] = {
    {offsetof(PartitionInfo, id), 0, 2},
    {offsetof(PartitionInfo, drive), 22, 2},
    {offsetof(PartitionInfo, type), 25, 4},
    {offsetof(PartitionInfo, hexid), 30, 2},
    {offsetof(PartitionInfo, descr), 33, 9},
    {offsetof(PartitionInfo, format), 57, 8},
    {offsetof(PartitionInfo, related), 66, 8},
    {offsetof(PartitionInfo, label), 75, 11},
    // Read to the end of the line: disks of 1 TB and more need more than 8.
    {offsetof(PartitionInfo, size), 210, SIZE_TEXT - 1},
};

void parseListing(const LineArray &lines, PartitionInfoArray &plist, PhDiskInfoArray &dlist)
{
  bool table = false;
  int first = plist.size();
  for (int i = 0; i < lines.size(); i++) {
    const char *l = lines.get(i)->line;
    if (!table) {
      table = strncmp(l, "==", 2) == 0;
      continue;
    }
    if (!isdigit((unsigned char)l[0])) break;
    PartitionInfo p;
    memset(&p, 0, sizeof p);
    for (const Column &c : partColumns) {
      ZarvoEngine::copyVal(l, reinterpret_cast<char *>(&p) + c.offset, c.pos, c.len);
    }
    char pd[3] = {0};
    ZarvoEngine::copyVal(l, pd, 3, 2);
    p.pd = (unsigned)strtoul(pd, nullptr, 10);
    p.nsize = strtof(p.size, nullptr);
    p.selected = false;
    plist.add(p);
  }
  if (plist.size() == first) return;
  unsigned disks = plist.get(plist.size() - 1)->pd;
  int base = dlist.size();
  for (unsigned d = 0; d < disks; d++) {
    PhDiskInfo z;
    memset(&z, 0, sizeof z);
    dlist.add(z);
  }
  for (int i = first; i < plist.size(); i++) {
    PartitionInfo *p = plist.get(i);
    // A disk number beyond the last row's (rows out of order) has no record.
    if (p->pd == 0 || p->pd > disks) continue;
    PhDiskInfo *d = dlist.get(base + (int)p->pd - 1);
    d->pd = p->pd;
    d->nsize += p->nsize;
    snprintf(d->size, sizeof d->size, "%.1f", d->nsize);
  }
}

int ZarvoEngine::listPartitions(PartitionInfoArray &plist, PhDiskInfoArray &dlist)
{
  const char *args[10] = {nullptr};
  args[6] = "part";
  args[7] = "-s";
  args[8] = "-w-";
  LineArray lines;
  int id = executeWait(args, lines);
  if (id == -1) return -1;
  parseListing(lines, plist, dlist);
  return id;
}

const char *imageNameProblem(const char *name)
{
  static const char badName[] = "The image filename must not contain quotes, backslashes or control characters.";
  if (name == nullptr || name[0] == 0) return "Please specify an image filename.";
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
    // Quotes and the backslash are the engine's quoting syntax; control
    // characters cannot stand in a command line.
    if (*p == '"' || *p == '\'' || *p < 0x20 || *p == 0x7F) return badName;
    // Where the backslash separates folders it stays, except where the
    // command language would take it as an escape: before ";" and before
    // the closing quote.
    if (*p == '\\' && (!imageNameRules.backslashPaths || p[1] == ';' || p[1] == 0)) return badName;
  }
  if (strlen(name) >= imageNameRules.maxLen) return "The image filename is too long.";
  return nullptr;
}

bool quoteImageName(const char *name, std::string &out)
{
  if (imageNameProblem(name) != nullptr) return false;
  out = std::string("\"") + name + "\"";
  return true;
}

bool ZarvoEngine::start(const char *const args[])
{
  if (pe->exec(zarvo, args) == -1) return false;
  if (pthread_create(&waiter, nullptr, pehandler, this) != 0) {
    pe->brk();
    pe->cwait();
    return false;
  }
  waiterRunning = true;
  return true;
}

// The words that follow the engine's switches in a grab or an expand, and
// the vector that starts it. The engine joins the words with blanks into one
// command of at most ENGINE_COMMAND_MAX characters and refuses a longer one
// without a word on its standard output, so the wizard checks it first.
struct RunWords {
  std::string name, option;
  char size[16];
  const char *args[8];
};

static const char *tooLong = "The image filename is too long for the engine's command line (259 characters, "
                             "the partition numbers included): please choose a shorter name.";

static const char *runProblem(const RunWords &r)
{
  size_t n = 0;
  for (int i = 3; r.args[i] != nullptr; i++) n += strlen(r.args[i]) + (i > 3 ? 1 : 0);
  return n > ENGINE_COMMAND_MAX ? tooLong : nullptr;
}

static const char *grabWords(RunWords &r, const char *engine, const char *ids, const char *file, bool noDummy)
{
  const char *problem = imageNameProblem(file);
  if (problem != nullptr) return problem;
  quoteImageName(file, r.name);
  r.option = std::string("-g:'") + ids + "'";
  const char *args[] = {engine, "-q", "-G", "qvgrab", r.name.c_str(), r.option.c_str(), noDummy ? "-D-" : nullptr,
                        nullptr};
  memcpy(r.args, args, sizeof args);
  return runProblem(r);
}

static const char *expandWords(RunWords &r, const char *engine, const char *file, int newsize)
{
  const char *problem = imageNameProblem(file);
  if (problem != nullptr) return problem;
  quoteImageName(file, r.name);
  snprintf(r.size, sizeof r.size, "%d", newsize);
  const char *args[] = {engine, "-q", "-G", "qvexpand", r.name.c_str(), r.size, nullptr, nullptr};
  memcpy(r.args, args, sizeof args);
  return runProblem(r);
}

const char *grabProblem(const char *ids, const char *file, bool noDummy)
{
  RunWords r;
  return grabWords(r, "", ids, file, noDummy);
}

const char *expandProblem(const char *file, int newsize)
{
  RunWords r;
  return expandWords(r, "", file, newsize);
}

bool ZarvoEngine::createImage(const char *ids, const char *file, bool noDummy)
{
  RunWords r;
  if (waiterRunning || grabWords(r, zarvo, ids, file, noDummy) != nullptr) return false;
  return start(r.args);
}

bool ZarvoEngine::expandImage(const char *file, int newsize)
{
  RunWords r;
  if (waiterRunning || expandWords(r, zarvo, file, newsize) != nullptr) return false;
  return start(r.args);
}

void linecopy(char *str, const char *chunk, int len)
{
  if (len <= 0) return;
  int n = 0;
  for (const char *p = chunk; *p && n < len; p++) {
    if ((unsigned char)*p >= 32) str[n++] = *p;
  }
  while (n < len) str[n++] = 0;
  str[len - 1] = 0;
}

int chunkPercent(const char *chunk)
{
  if (!isdigit((unsigned char)chunk[0])) return -1;
  // Only the leading number counts; what follows it ("%", the item counts)
  // is not needed.
  double v = strtod(chunk, nullptr);
  if (v < 0) return 0;
  if (v > 100) return 100;
  return (int)v;
}

bool ZarvoEngine::getPercent(char *str, int len, int &percent)
{
  const size_t most = CHUNK;
  std::string line;
  for (;;) {
    size_t end = pending.find('\n');
    if (end != std::string::npos || pending.size() >= most) {
      // A line longer than a chunk goes out in chunk-sized pieces.
      size_t take = end < most ? end : most;
      line = pending.substr(0, take);
      pending.erase(0, take < most ? take + 1 : take);
      if (line.empty() || line == "\r") continue;           // nothing to show
      break;
    }
    char chunk[CHUNK + 1];
    int n = pe->read(chunk);
    if (n <= 0) {
      if (pending.empty()) return false;
      line.swap(pending);                                   // the last line has no newline
      break;
    }
    pending.append(chunk, (size_t)n);
  }
  // A zero byte inside the line would end the text early: it becomes a
  // control character, which linecopy drops like the others.
  for (char &c : line) {
    if (c == 0) c = 1;
  }
  linecopy(str, line.c_str(), len);
  percent = chunkPercent(line.c_str());
  return true;
}

int ZarvoEngine::brk()
{
  return pe->brk();
}

int ZarvoEngine::getrc()
{
  if (!waiterRunning) return rc;
  if (myevent_wait(rcavail, GETRC_WAIT) < 0) {
    // The engine closed its output but did not end: it is stopped, and the
    // run counts as failed.
    pe->brk();
    myevent_wait(rcavail, GETRC_WAIT);
    myevent_reset(rcavail);
    return RC_TIMEOUT;
  }
  myevent_reset(rcavail);
  return rc;
}

void *ZarvoEngine::pehandler(void *engine)
{
  ZarvoEngine *e = static_cast<ZarvoEngine *>(engine);
  e->rc = e->pe->cwait();
  myevent_post(e->rcavail);
  return nullptr;
}

std::string grabImageName(const char *name)
{
  const char *dot = strrchr(name, '.');
  const char *slash = strrchr(name, '/');
  const char *back = imageNameRules.backslashPaths ? strrchr(name, '\\') : nullptr;
  if (back != nullptr && (slash == nullptr || back > slash)) slash = back;
  if (dot != nullptr && (slash == nullptr || dot > slash)) return name;
  return std::string(name) + ".hdd";
}

bool compressedImageHead(const unsigned char *head, size_t n)
{
  return n >= 16 && (memcmp(head, "WithoutFreeSpace", 16) == 0 || memcmp(head, "ZarvoImageFile #", 16) == 0);
}

bool grabImageExists(const char *name)
{
  return imageFileExists(grabImageName(name));
}

int grabStatus(const ImageKeep &keep, int status)
{
  if (status == 0 && !imageFileExists(keep.image)) return RC_NOIMAGE;
  return status;
}

bool keepImage(const char *name, ImageKeep &keep)
{
  keep.image = grabImageName(name);
  keep.aside.clear();
  if (!imageFileExists(keep.image)) return true;
  return moveAside(keep.image, keep.aside);
}

bool settleImage(ImageKeep &keep, bool succeeded)
{
  bool ok = true;
  if (succeeded) {
    if (!keep.aside.empty()) removeFile(keep.aside);
  } else if (!keep.aside.empty()) {
    // The rename replaces what the grab wrote under the name.
    ok = replaceFile(keep.aside, keep.image);
  } else if (imageFileExists(keep.image)) {
    removeFile(keep.image);       // the grab created it
  }
  if (ok) keep.aside.clear();
  return ok;
}
