// The expand progress page: runs the engine's image expand.
#include "wizard/src/wizard.h"

static GtkWidget *pbox;
static PageSignals sig;
static RunPage expandRun;

// For a 100 MB image with 50 to add, the options page left 150 in wd.resMB, which the engine gets.
static void startExpanding(void)
{
  expandRun.grab = false;
  ZarvoEngine *driver = new ZarvoEngine();
  // The engine receives the resulting size, not the megabytes added.
  bool started = driver->expandImage(wd.filename, wd.resMB);
  // A refused name, an overlong command or a failed process start gives false here; startRun is
  // called either way.
  startRun(expandRun, driver, started);
}

static void go_exit(GtkWidget *, gpointer)
{
  exitRun(expandRun);
}

static void go_prev(GtkWidget *, gpointer)
{
  leavePage(sig, pbox);
  // The options page refills its fields from wd, so file name and added megabytes survive going
  // back.
  createExpOptPage();
}

static void go_next(GtkWidget *, gpointer)
{
  gtk_main_quit();
}

GtkWidget *createExpProgressPage(void)
{
  setPageButtons(true, false, false, _("Finish"));
  setPageHeader(3, _("Image expanding"),
                _("Image expanding in progress, please wait...\nPress \"Cancel\" button to abort expanding."));
  expandRun.failText = _("Image not expanded, press \"Back\" or \"Exit\".");
  expandRun.okText = _("Image expanded successfully. Press \"Finish\" button.");
  pbox = newPageBox();
  buildRunPage(expandRun);
  connectPage(sig, G_CALLBACK(go_exit), G_CALLBACK(go_prev), G_CALLBACK(go_next));
  showPage(pbox);
  // Runs last, so texts and handlers are already set if the start fails at once.
  startExpanding();
  return pbox;
}
