// The expand options page: an existing image and the megabytes to add.
#include "wizard/src/wizard.h"
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static GtkWidget *pbox;
static PageSignals sig;
static GtkWidget *fnentry, *curMB, *addMB, *resMB;
static char numbuf[50];

static int entryNumber(GtkWidget *entry)
{
  return atoi(gtk_entry_get_text(GTK_ENTRY(entry)));
}

// The spin button's text is read while it is typed, before the button
// takes it as its value.
static int spinNumber(void)
{
  int v = atoi(gtk_entry_get_text(GTK_ENTRY(addMB)));
  return v < 0 ? 0 : v > 100000 ? 100000 : v;
}

static void addmbchange(GtkWidget *, gpointer)
{
  int current = entryNumber(curMB);
  int add = spinNumber();
  snprintf(numbuf, sizeof numbuf, "%d", current + add);
  gtk_entry_set_text(GTK_ENTRY(resMB), numbuf);
  gtk_widget_set_sensitive(nextBtn, current != 0 && add != 0);
}

static void curmbchange(GtkWidget *, gpointer)
{
  gtk_widget_set_sensitive(addMB, entryNumber(curMB) != 0);
  addmbchange(nullptr, nullptr);
}

// The current size of the named image; 0 when there is none to expand.
static long long imageMB(const char *name)
{
  if (name[0] == 0) return 0;
  // Checked with the largest size the page can pass.
  const char *problem = expandProblem(name, INT_MAX);
  if (problem != nullptr) {
    errorDialog(_(problem));
    gtk_entry_set_text(GTK_ENTRY(fnentry), "");
    return 0;
  }
  // Without blocking: a named pipe chosen in the dialog would wait for a
  // writer, and the window with it.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    errorDialog(_("Can't open image!"));
    gtk_entry_set_text(GTK_ENTRY(fnentry), "");
    return 0;
  }
  char head[16];
  ssize_t n;
  while ((n = read(fd, head, sizeof head)) < 0 && errno == EINTR) {}
  close(fd);
  if (n == (ssize_t)sizeof head && memcmp(head, "WithoutFreeSpace", sizeof head) == 0) {
    errorDialog(_("This is a compressed Image, please select another image."));
    gtk_entry_set_text(GTK_ENTRY(fnentry), "");
    return 0;
  }
  // An image file the engine saved (compressed or not) is no disk image:
  // zeros added to its end would damage it.
  if (n == (ssize_t)sizeof head && memcmp(head, "ZarvoImageFile #", sizeof head) == 0) {
    errorDialog(_("This is an image file, not a disk image, please select another image."));
    gtk_entry_set_text(GTK_ENTRY(fnentry), "");
    return 0;
  }
  return (st.st_size + 524288LL) / 1048576LL;
}

// A name that was refused or cleared also clears the current size, so that
// Next cannot start an expand of the file chosen before.
static void fnchange(GtkWidget *, gpointer)
{
  long long mb = imageMB(gtk_entry_get_text(GTK_ENTRY(fnentry)));
  if (mb > 0) {
    snprintf(numbuf, sizeof numbuf, "%lld", mb);
  } else {
    numbuf[0] = 0;
  }
  gtk_entry_set_text(GTK_ENTRY(curMB), numbuf);
}

static void do_file_selection(GtkWidget *, gpointer)
{
  char *name = chooseFileName(_("Select image file"), GTK_FILE_CHOOSER_ACTION_OPEN);
  if (name != nullptr) gtk_entry_set_text(GTK_ENTRY(fnentry), name);
  g_free(name);
}

static void storeValues(void)
{
  snprintf(wd.filename, sizeof wd.filename, "%s", gtk_entry_get_text(GTK_ENTRY(fnentry)));
  wd.addMB = spinNumber();
  wd.resMB = entryNumber(resMB);
}

static void go_prev(GtkWidget *, gpointer)
{
  storeValues();
  leavePage(sig, pbox);
  createPage1();
}

static void go_next(GtkWidget *, gpointer)
{
  storeValues();
  leavePage(sig, pbox);
  createExpProgressPage();
}

static GtkWidget *sizeEntry(void)
{
  GtkWidget *e = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(e), 8);     // 100000 and more fit
  setGray(e);
  return e;
}

static void tableRow(GtkWidget *table, int row, const char *caption, GtkWidget *value)
{
  GtkWidget *l = gtk_label_new(caption);
  gtk_misc_set_alignment(GTK_MISC(l), 0, 0.5);
  gtk_table_attach(GTK_TABLE(table), l, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_table_attach(GTK_TABLE(table), value, 1, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  GtkWidget *unit = gtk_label_new(_("megabytes"));
  gtk_misc_set_alignment(GTK_MISC(unit), 0, 0.5);
  gtk_table_attach(GTK_TABLE(table), unit, 2, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
}

GtkWidget *createExpOptPage(void)
{
  setPageButtons(true, true, false, _("Go!"));
  setPageHeader(2, _("Select image filename and new size"),
                _("Please specify image filename and amount of megabytes to add into image.\nPress \"Go!\" to "
                  "start expanding."));
  pbox = newPageBox();
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(box), 5);
  gtk_container_add(GTK_CONTAINER(pbox), box);
  GtkWidget *caption = gtk_label_new(_("Image filename:"));
  gtk_misc_set_alignment(GTK_MISC(caption), 0, 0.5);
  gtk_box_pack_start(GTK_BOX(box), caption, FALSE, FALSE, 0);
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  fnentry = gtk_entry_new();
  setGray(fnentry);
  gtk_box_pack_start(GTK_BOX(row), fnentry, TRUE, TRUE, 0);
  GtkWidget *folder = folderButton();
  gtk_box_pack_start(GTK_BOX(row), folder, FALSE, FALSE, 0);

  GtkWidget *outer = gtk_vbox_new(TRUE, 10);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 20);
  gtk_box_pack_start(GTK_BOX(box), outer, FALSE, FALSE, 0);
  GtkWidget *table = gtk_table_new(3, 3, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 5);
  gtk_table_set_col_spacings(GTK_TABLE(table), 10);
  gtk_box_pack_start(GTK_BOX(outer), table, FALSE, FALSE, 0);
  curMB = sizeEntry();
  addMB = gtk_spin_button_new_with_range(0, 100000, 10);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(addMB), 0);
  gtk_entry_set_width_chars(GTK_ENTRY(addMB), 8);
  gtk_widget_set_sensitive(addMB, FALSE);
  resMB = sizeEntry();
  tableRow(table, 0, _("Current image size:"), curMB);
  tableRow(table, 1, _("Add free space:"), addMB);
  tableRow(table, 2, _("Result image size:"), resMB);

  g_signal_connect(fnentry, "changed", G_CALLBACK(fnchange), nullptr);
  g_signal_connect(curMB, "changed", G_CALLBACK(curmbchange), nullptr);
  g_signal_connect(addMB, "changed", G_CALLBACK(addmbchange), nullptr);
  g_signal_connect(folder, "clicked", G_CALLBACK(do_file_selection), nullptr);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(addMB), wd.addMB);
  gtk_entry_set_text(GTK_ENTRY(fnentry), wd.filename);

  connectPage(sig, G_CALLBACK(go_exit_wizard), G_CALLBACK(go_prev), G_CALLBACK(go_next));
  showPage(pbox);
  return pbox;
}
