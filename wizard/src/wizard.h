// The Linux image wizard: state, main window and the page mechanism.
#pragma once
#include "wizard/src/engine.h"
#include <gtk/gtk.h>
#include <libintl.h>

#define _(text) dgettext("MireloL", text)

// Task numbers of the task page.
enum { TASK_CREATE = 0, TASK_EXPAND = 1, TASK_COMPRESS = 2, TASK_UNPACK = 3 };

struct WizardData {
  int                 task;
  PartitionInfoArray *partitions;
  PhDiskInfoArray    *disks;
  int                 disk;
  char                filename[4096];
  bool                compat;
  int                 addMB;
  int                 resMB;
};
extern WizardData wd;

extern GtkWidget *mainWind, *logo, *page_title, *page_description, *page_frame;
extern GtkWidget *exitBtn, *prevBtn, *nextBtn;

void setProgDir(const char *argv0);
void createMainWindow(void);
void setBoldFont(GtkWidget *widget);
// Wraps a label (already in its container) at the full width of that container.
void wrapFullWidth(GtkWidget *label);

// The handler ids of one page's connections to Exit, Back and Next.
struct PageSignals {
  gulong esid, psid, nsid;
};

// Header and buttons of a page: logo picture, title, description, the
// sensitivity of the three buttons; nextLabel null keeps Next's label.
void setPageHeader(int picture, const char *title, const char *description);
void setPageButtons(bool exit, bool back, bool next, const char *nextLabel);
// A new page box inside the page frame.
GtkWidget *newPageBox(void);
void connectPage(PageSignals &s, GCallback onExit, GCallback onBack, GCallback onNext);
// Shows a new page; the keyboard starts on its first control, or on Next
// when it has none.
void showPage(GtkWidget *pbox);
// Disconnects the page's handlers and destroys its box.
void leavePage(PageSignals &s, GtkWidget *&pbox);
// Exit on the selection pages: the program ends.
void go_exit_wizard(GtkWidget *, gpointer);
// Exit or the window's close stopped a listing: the program ends, and the
// listing's failure is no error to show.
extern bool wizardLeaving;
// While a listing engine runs: the window is drawn and answers.
void listingBusy(bool busy);
void errorDialog(const char *text);
// A modal file chooser over the main window: the chosen name (g_free it),
// or nullptr on cancel.
char *chooseFileName(const char *title, GtkFileChooserAction action);
// A button that shows the folder icon.
GtkWidget *folderButton(void);
GdkPixbuf *diskIcon(void);
GdkPixbuf *partitionIcon(void);
// A text column of a list; xalign 0.5 centres it, 1 aligns it right;
// autosize makes it as wide as its contents.
void addTextColumn(GtkTreeView *view, const char *title, int col, float xalign, bool autosize);
// Grey, read-only entry.
void setGray(GtkWidget *entry);

GtkWidget *createPage1(void);
GtkWidget *createHddListPage(void);
GtkWidget *createPartListPage(void);
GtkWidget *createOptPage(void);
GtkWidget *createConfirmPage(void);
GtkWidget *createProgressPage(void);
GtkWidget *createExpOptPage(void);
GtkWidget *createExpProgressPage(void);

bool readPartInfo(void);
void setConfirmText(GtkWidget *label);
// The ids of the chosen partitions of the chosen disk, in list order, each
// followed by a blank.
std::string chosenIds(void);

// One run of a progress page: its widgets, its driver, and the reader
// thread that reads the engine's output. Only the GUI thread touches them.
struct RunPage {
  GtkWidget   *pbar, *emessages, *cbtn;
  ZarvoEngine *de;              // the driver while the run can be cancelled
  ZarvoEngine *driver;          // the driver until the outcome has been shown
  pthread_t    reader;
  bool         readerStarted;
  bool         grab;            // a failed grab removes the image it created
  ImageKeep    keep;            // the file the grab creates, an old one aside
  const char  *failText, *okText;
};
// The content of a progress page; Cancel calls cancelRun.
void buildRunPage(RunPage &run);
// Starts the reader on a started driver, or shows the failed state when
// the driver did not start (started false), after the error dialog unless
// complain is false.
void startRun(RunPage &run, ZarvoEngine *driver, bool started, bool complain = true);
void cancelRun(RunPage &run);
// Exit during a run: cancel it and end the main loop.
void exitRun(RunPage &run);
// Waits for the reader of a run that has ended or been cancelled.
void joinRun(RunPage &run);

// Runs of the progress pages: true while an engine runs; the close of the
// main window cancels it. runShutdown waits until the run's outcome (and
// the removal of a partial image) has been handled.
bool runActive(void);
void runCancelForExit(void);
void runShutdown(void);
