// The grab progress page, and the run mechanism that both progress pages
// share: a reader thread reads the engine's output and hands it, and the
// outcome, to the GUI thread.
#include "wizard/src/wizard.h"
#include <sys/stat.h>
#include <unistd.h>

static RunPage *lastRun;    // the page whose reader was started last

static void showText(GtkWidget *label, const char *text)
{
  // The engine's output may carry bytes that are not UTF-8 (names read from
  // disks); they show as replacement characters.
  gchar *valid = g_utf8_make_valid(text, -1);
  gtk_label_set_text(GTK_LABEL(label), valid);
  g_free(valid);
}

// After a grab: a failed or cancelled one leaves no file of its own, and an
// old image that it was to replace is back under its name.
static void settleGrab(RunPage &run, bool succeeded)
{
  if (settleImage(run.keep, succeeded)) return;
  std::string text = std::string(_("The old image could not be put back under its name; it is kept as:")) +
                     "\n" + run.keep.aside;
  errorDialog(text.c_str());
}

// What the reader hands to the GUI thread: one chunk of output, or the end
// of the run. Every widget change happens in the GUI thread, which also
// serves the accessibility bridge; the reader only reads.
struct RunNews {
  RunPage *run;
  bool     end;
  int      percent;     // chunk: -1 for a message
  int      status;      // end: the run's final status
  int      signal;      // end: the signal that ended the engine unasked, or 0
  char     text[80];
};

static gboolean showChunk(gpointer data)
{
  RunNews *n = static_cast<RunNews *>(data);
  showText(n->run->emessages, n->text);
  if (n->percent >= 0) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(n->run->pbar), n->percent / 100.0);
  delete n;
  return FALSE;
}

static gboolean showOutcome(gpointer data)
{
  RunNews *n = static_cast<RunNews *>(data);
  RunPage &run = *n->run;
  if (run.grab) n->status = grabStatus(run.keep, n->status);
  if (run.grab) settleGrab(run, n->status == 0);
  if (n->status != 0) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(run.pbar), 0.0);
    if (rcCancelled(n->status)) gtk_label_set_text(GTK_LABEL(run.emessages), _("Cancelled"));
    // An engine that crashed said nothing about it: its last line may be
    // a progress line.
    if (n->signal != 0) {
      gchar *text = g_strdup_printf(_("The Zarvo engine ended abnormally (signal %d)."), n->signal);
      gtk_label_set_text(GTK_LABEL(run.emessages), text);
      g_free(text);
    }
    gtk_widget_set_sensitive(prevBtn, TRUE);
    gtk_widget_set_sensitive(nextBtn, FALSE);
    gtk_label_set_text(GTK_LABEL(page_description), run.failText);
  } else {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(run.pbar), 1.0);
    gtk_label_set_text(GTK_LABEL(run.emessages), _("Completed"));
    gtk_widget_set_sensitive(exitBtn, FALSE);
    gtk_widget_set_sensitive(prevBtn, FALSE);
    gtk_widget_set_sensitive(nextBtn, TRUE);
    gtk_label_set_text(GTK_LABEL(page_description), run.okText);
  }
  gtk_widget_set_sensitive(run.cbtn, FALSE);
  // The keyboard goes on with the button that leads on.
  gtk_widget_grab_focus(n->status == 0 ? nextBtn : prevBtn);
  // The run can no longer be cancelled; its driver goes.
  delete run.driver;
  run.driver = nullptr;
  run.de = nullptr;
  delete n;
  return FALSE;
}

static void *preader(void *arg)
{
  RunPage &run = *static_cast<RunPage *>(arg);
  ZarvoEngine *driver = run.driver;
  for (;;) {
    RunNews *n = new RunNews();
    n->run = &run;
    n->percent = 0;
    if (!driver->getPercent(n->text, sizeof n->text, n->percent)) {
      delete n;
      break;
    }
    gdk_threads_add_idle(showChunk, n);
  }
  RunNews *n = new RunNews();
  n->run = &run;
  n->end = true;
  n->status = driver->getrc();
  n->signal = driver->endSignal();
  gdk_threads_add_idle(showOutcome, n);
  return nullptr;
}

static void cancel(GtkWidget *, gpointer data)
{
  cancelRun(*static_cast<RunPage *>(data));
}

void buildRunPage(RunPage &run)
{
  GtkWidget *pbox = gtk_bin_get_child(GTK_BIN(page_frame));
  GtkWidget *outer = gtk_vbox_new(TRUE, 10);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 20);
  gtk_container_add(GTK_CONTAINER(pbox), outer);
  GtkWidget *box = gtk_vbox_new(FALSE, 10);
  gtk_box_pack_start(GTK_BOX(outer), box, FALSE, FALSE, 0);
  GtkWidget *caption = gtk_label_new(_("Progress:"));
  gtk_misc_set_alignment(GTK_MISC(caption), 0, 0.5);
  gtk_box_pack_start(GTK_BOX(box), caption, FALSE, FALSE, 0);
  run.pbar = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(box), run.pbar, FALSE, FALSE, 0);
  run.emessages = gtk_label_new(" ");
  gtk_box_pack_start(GTK_BOX(box), run.emessages, FALSE, FALSE, 0);
  GtkWidget *bbox = gtk_hbutton_box_new();
  gtk_box_pack_start(GTK_BOX(box), bbox, FALSE, FALSE, 0);
  run.cbtn = gtk_button_new_with_label(_("Cancel"));
  gtk_container_add(GTK_CONTAINER(bbox), run.cbtn);
  g_signal_connect(run.cbtn, "clicked", G_CALLBACK(cancel), &run);
}

void joinRun(RunPage &run)
{
  if (run.readerStarted) {
    pthread_join(run.reader, nullptr);
    run.readerStarted = false;
  }
}

void startRun(RunPage &run, ZarvoEngine *driver, bool started, bool complain)
{
  if (lastRun != nullptr) joinRun(*lastRun);
  if (started) {
    run.de = driver;
    run.driver = driver;
    if (pthread_create(&run.reader, nullptr, preader, &run) == 0) {
      run.readerStarted = true;
      lastRun = &run;
      return;
    }
    driver->brk();
    run.de = nullptr;
    run.driver = nullptr;
  }
  delete driver;
  run.de = nullptr;
  if (complain) errorDialog(_("Error executing Zarvo engine!"));
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(run.pbar), 0.0);
  gtk_widget_set_sensitive(prevBtn, TRUE);
  gtk_widget_set_sensitive(nextBtn, FALSE);
  gtk_label_set_text(GTK_LABEL(page_description), run.failText);
  gtk_widget_set_sensitive(run.cbtn, FALSE);
}

void cancelRun(RunPage &run)
{
  if (run.de != nullptr) {
    run.de->brk();
    run.de = nullptr;
  }
}

void exitRun(RunPage &run)
{
  cancelRun(run);
  gtk_main_quit();
}

bool runActive(void)
{
  return lastRun != nullptr && lastRun->de != nullptr;
}

void runCancelForExit(void)
{
  if (lastRun != nullptr) exitRun(*lastRun);
}

void runShutdown(void)
{
  if (lastRun == nullptr) return;
  cancelRun(*lastRun);
  joinRun(*lastRun);
  // The main loop has ended: what the reader handed over is shown now (its
  // handlers take the GDK lock themselves), so a cancelled grab's image is
  // removed before the program ends.
  while (lastRun->driver != nullptr && g_main_context_iteration(nullptr, FALSE)) {}
}

// ---------------------------------------------------------------------------
// The grab progress page

static GtkWidget *pbox;
static PageSignals sig;
static RunPage grabRun;

static void startCreation(void)
{
  std::string ids = chosenIds();
  grabRun.grab = true;
  // An image that the user agreed to replace waits aside until the new one
  // is complete; when it cannot be moved, nothing runs.
  if (!keepImage(wd.filename, grabRun.keep)) {
    errorDialog(_("The existing image file cannot be moved aside; it is not replaced."));
    startRun(grabRun, nullptr, false, false);
    return;
  }
  ZarvoEngine *driver = new ZarvoEngine();
  bool started = driver->createImage(ids.c_str(), wd.filename, !wd.compat);
  // A grab that never started has written nothing: the old file comes back.
  if (!started) settleImage(grabRun.keep, false);
  startRun(grabRun, driver, started);
}

static void go_exit(GtkWidget *, gpointer)
{
  exitRun(grabRun);
}

static void go_prev(GtkWidget *, gpointer)
{
  leavePage(sig, pbox);
  createConfirmPage();
}

static void go_next(GtkWidget *, gpointer)
{
  gtk_main_quit();
}

GtkWidget *createProgressPage(void)
{
  setPageButtons(true, false, false, _("Finish"));
  setPageHeader(3, _("Image creation"),
                _("Image creation in progress, please wait...\nPress \"Cancel\" button to abort creation."));
  grabRun.failText = _("Image not created, press \"Back\" or \"Exit\".");
  grabRun.okText = _("Image created successfully. Press \"Finish\" button.");
  pbox = newPageBox();
  buildRunPage(grabRun);
  connectPage(sig, G_CALLBACK(go_exit), G_CALLBACK(go_prev), G_CALLBACK(go_next));
  showPage(pbox);
  startCreation();
  return pbox;
}
