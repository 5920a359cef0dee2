#include "wizard/src/wizard.h"
#include "pictures/logo0.xpm"
#include "pictures/logo1.xpm"
#include "pictures/logo2.xpm"
#include "pictures/logo3.xpm"
#include "pictures/disk.xpm"
#include "pictures/partition.xpm"
#include "pictures/folder.xpm"
#include <gdk/gdkkeysyms.h>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <unistd.h>

WizardData wd = {TASK_CREATE, nullptr, nullptr, 0, "", true, 0, 0};

GtkWidget *mainWind, *logo, *page_title, *page_description, *page_frame;
GtkWidget *exitBtn, *prevBtn, *nextBtn;

void setProgDir(const char *argv0)
{
  progDir[0] = 0;
  char *real = canonicalize_file_name(argv0);
  if (real == nullptr) return;
  char *slash = strrchr(real, '/');
  if (slash != nullptr) slash[1] = 0;
  snprintf(progDir, sizeof progDir, "%s", real);
  free(real);
}

static GdkPixbuf *picture(const char **xpm)
{
  return gdk_pixbuf_new_from_xpm_data(xpm);
}

GdkPixbuf *diskIcon(void)
{
  static GdkPixbuf *p = picture(disk_xpm);
  return p;
}

GdkPixbuf *partitionIcon(void)
{
  static GdkPixbuf *p = picture(partition_xpm);
  return p;
}

GtkWidget *folderButton(void)
{
  static GdkPixbuf *p = picture(folder_xpm);
  GtkWidget *b = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(b), gtk_image_new_from_pixbuf(p));
  return b;
}

void setBoldFont(GtkWidget *widget)
{
  PangoFontDescription *f = pango_font_description_copy(widget->style->font_desc);
  pango_font_description_set_weight(f, PANGO_WEIGHT_BOLD);
  gtk_widget_modify_font(widget, f);
  pango_font_description_free(f);
}

// GTK 2 wraps a label at a width it guesses (about half the window); the
// label is told the width its container really has, each time that changes.
static void wrapToParent(GtkWidget *parent, GtkAllocation *a, gpointer data)
{
  GtkWidget *label = GTK_WIDGET(data);
  gint xpad = 0;
  gtk_misc_get_padding(GTK_MISC(label), &xpad, nullptr);
  gint inner = (gint)gtk_container_get_border_width(GTK_CONTAINER(parent)) + parent->style->xthickness;
  gint width = MAX(a->width - 2 * (xpad + inner), 1);
  gint now = -1;
  gtk_widget_get_size_request(label, &now, nullptr);
  if (now != width) gtk_widget_set_size_request(label, width, -1);   // a request queues a resize
}

void wrapFullWidth(GtkWidget *label)
{
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  g_signal_connect(gtk_widget_get_parent(label), "size-allocate", G_CALLBACK(wrapToParent), label);
}

void addTextColumn(GtkTreeView *view, const char *title, int col, float xalign, bool autosize)
{
  GtkCellRenderer *r = gtk_cell_renderer_text_new();
  g_object_set(r, "xalign", xalign, nullptr);
  GtkTreeViewColumn *c = gtk_tree_view_column_new_with_attributes(title, r, "text", col, nullptr);
  gtk_tree_view_column_set_alignment(c, xalign);
  if (autosize) gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
  gtk_tree_view_append_column(view, c);
}

void setGray(GtkWidget *entry)
{
  GdkColor grey;
  gdk_color_parse("#E5E5E5", &grey);
  gtk_widget_modify_base(entry, GTK_STATE_NORMAL, &grey);
  gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
}

void setPageHeader(int number, const char *title, const char *description)
{
  static const char **logos[] = {logo0_xpm, logo1_xpm, logo2_xpm, logo3_xpm};
  static GdkPixbuf *loaded[4];
  if (loaded[number] == nullptr) loaded[number] = picture(logos[number]);
  gtk_image_set_from_pixbuf(GTK_IMAGE(logo), loaded[number]);
  gtk_label_set_text(GTK_LABEL(page_title), title);
  gtk_label_set_text(GTK_LABEL(page_description), description);
}

void setPageButtons(bool exit, bool back, bool next, const char *nextLabel)
{
  gtk_widget_set_sensitive(exitBtn, exit);
  gtk_widget_set_sensitive(prevBtn, back);
  gtk_widget_set_sensitive(nextBtn, next);
  if (nextLabel != nullptr) gtk_button_set_label(GTK_BUTTON(nextBtn), nextLabel);
}

GtkWidget *newPageBox(void)
{
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(page_frame), box);
  return box;
}

void connectPage(PageSignals &s, GCallback onExit, GCallback onBack, GCallback onNext)
{
  s.esid = onExit ? g_signal_connect(exitBtn, "clicked", onExit, nullptr) : 0;
  s.psid = onBack ? g_signal_connect(prevBtn, "clicked", onBack, nullptr) : 0;
  s.nsid = onNext ? g_signal_connect(nextBtn, "clicked", onNext, nullptr) : 0;
}

void showPage(GtkWidget *pbox)
{
  gtk_widget_show_all(pbox);
  if (!gtk_widget_child_focus(pbox, GTK_DIR_TAB_FORWARD) && GTK_WIDGET_SENSITIVE(nextBtn)) {
    gtk_widget_grab_focus(nextBtn);
  }
}

void leavePage(PageSignals &s, GtkWidget *&pbox)
{
  if (s.esid) g_signal_handler_disconnect(exitBtn, s.esid);
  if (s.psid) g_signal_handler_disconnect(prevBtn, s.psid);
  if (s.nsid) g_signal_handler_disconnect(nextBtn, s.nsid);
  s = PageSignals{0, 0, 0};
  if (pbox != nullptr) gtk_widget_destroy(pbox);
  pbox = nullptr;
}

bool wizardLeaving = false;

void go_exit_wizard(GtkWidget *, gpointer)
{
  if (stopListing()) wizardLeaving = true;
  gtk_main_quit();
}

static void pumpDuringListing(void)
{
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  g_usleep(20000);
}

void listingBusy(bool busy)
{
  // Only Exit and the window's close act meanwhile: they stop the listing.
  gtk_widget_set_sensitive(gtk_bin_get_child(GTK_BIN(page_frame)), !busy);
  gtk_widget_set_sensitive(nextBtn, !busy);
  gtk_widget_set_sensitive(prevBtn, FALSE);
  GdkCursor *watch = busy ? gdk_cursor_new(GDK_WATCH) : nullptr;
  if (mainWind->window != nullptr) gdk_window_set_cursor(mainWind->window, watch);
  if (watch != nullptr) gdk_cursor_unref(watch);
}

char *chooseFileName(const char *title, GtkFileChooserAction action)
{
  GtkWidget *d = gtk_file_chooser_dialog_new(title, GTK_WINDOW(mainWind), action, GTK_STOCK_CANCEL,
                                             GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
  char *name = nullptr;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK) name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
  // The dialog goes first: a complaint about the file shows over the page.
  gtk_widget_destroy(d);
  return name;
}

void errorDialog(const char *text)
{
  GtkWidget *d = gtk_message_dialog_new(mainWind ? GTK_WINDOW(mainWind) : nullptr,
                                        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(d), _("Error"));
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

// Enter presses Next wherever the focus is (a list, a radio or check box,
// the name entry), except on another button, which Enter presses itself.
static gboolean on_key(GtkWidget *, GdkEventKey *ev, gpointer)
{
  if (ev->keyval != GDK_Return && ev->keyval != GDK_KP_Enter && ev->keyval != GDK_ISO_Enter) return FALSE;
  if (ev->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(mainWind));
  if (focus != nullptr && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
  // A number typed into a spin button counts before Next goes on.
  if (focus != nullptr && GTK_IS_SPIN_BUTTON(focus)) gtk_spin_button_update(GTK_SPIN_BUTTON(focus));
  if (GTK_WIDGET_SENSITIVE(nextBtn) && GTK_WIDGET_VISIBLE(nextBtn)) gtk_button_clicked(GTK_BUTTON(nextBtn));
  return TRUE;
}

// Closing the window during a listing stops it; during a run it cancels the
// engine first, and the program ends once the run's outcome has been handled.
static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer)
{
  if (stopListing()) {
    wizardLeaving = true;
    gtk_main_quit();
    return TRUE;
  }
  if (runActive()) {
    runCancelForExit();
    return TRUE;
  }
  return FALSE;
}

enum { WINDOW_W = 540, WINDOW_H = 374 };

void createMainWindow(void)
{
  mainWind = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(mainWind), _("Qenvox Image Utility"));
  gtk_window_set_modal(GTK_WINDOW(mainWind), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(mainWind), WINDOW_W, WINDOW_H);
  gtk_window_set_position(GTK_WINDOW(mainWind), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(mainWind), TRUE);
  g_signal_connect(mainWind, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(mainWind, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(mainWind, "key-press-event", G_CALLBACK(on_key), nullptr);

  GtkWidget *vbox = gtk_vbox_new(FALSE, 2);
  gtk_container_add(GTK_CONTAINER(mainWind), vbox);

  GtkWidget *header = gtk_frame_new(nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(header), 2);
  gtk_box_pack_start(GTK_BOX(vbox), header, FALSE, FALSE, 0);
  GtkWidget *white = gtk_event_box_new();
  GdkColor w;
  gdk_color_parse("white", &w);
  gtk_widget_modify_bg(white, GTK_STATE_NORMAL, &w);
  gtk_container_add(GTK_CONTAINER(header), white);
  GtkWidget *hbox = gtk_hbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(white), hbox);
  logo = gtk_image_new();
  gtk_misc_set_padding(GTK_MISC(logo), 5, 5);
  gtk_box_pack_start(GTK_BOX(hbox), logo, FALSE, FALSE, 0);
  GtkWidget *texts = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), texts, TRUE, TRUE, 0);
  page_title = gtk_label_new("_title");
  setBoldFont(page_title);
  gtk_misc_set_alignment(GTK_MISC(page_title), 0, 0.5);
  gtk_misc_set_padding(GTK_MISC(page_title), 10, 0);
  gtk_box_pack_start(GTK_BOX(texts), page_title, TRUE, TRUE, 0);
  page_description = gtk_label_new("_description");
  gtk_misc_set_alignment(GTK_MISC(page_description), 0, 0.5);
  gtk_misc_set_padding(GTK_MISC(page_description), 10, 0);
  gtk_box_pack_start(GTK_BOX(texts), page_description, TRUE, TRUE, 0);
  wrapFullWidth(page_description);
  // Until the header's first allocation the description wraps at about the
  // width it will have there (the window less the logo and the margins):
  // the first frame shows no line running past the right edge.
  gtk_widget_set_size_request(page_description, WINDOW_W - 120, -1);

  page_frame = gtk_frame_new(nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(page_frame), 2);
  gtk_box_pack_start(GTK_BOX(vbox), page_frame, TRUE, TRUE, 0);

  GtkWidget *buttons = gtk_hbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 5);
  exitBtn = gtk_button_new_with_label(_("Exit"));
  gtk_box_pack_start(GTK_BOX(buttons), exitBtn, FALSE, FALSE, 10);
  gtk_box_pack_start(GTK_BOX(buttons), gtk_label_new(""), TRUE, TRUE, 0);
  prevBtn = gtk_button_new_with_label(_("<  Back"));
  gtk_box_pack_start(GTK_BOX(buttons), prevBtn, FALSE, FALSE, 10);
  nextBtn = gtk_button_new_with_label(_("Next  >"));
  gtk_box_pack_start(GTK_BOX(buttons), nextBtn, FALSE, FALSE, 10);
  GTK_WIDGET_SET_FLAGS(nextBtn, GTK_CAN_DEFAULT);
  gtk_widget_grab_default(nextBtn);
  // Next is as wide as its widest caption, so the row never moves when
  // the caption changes from page to page.
  const char *captions[] = {_("Next  >"), _("Go!"), _("Finish")};
  gint widest = 0;
  for (const char *c : captions) {
    GtkRequisition r;
    gtk_button_set_label(GTK_BUTTON(nextBtn), c);
    gtk_widget_size_request(nextBtn, &r);
    if (r.width > widest) widest = r.width;
  }
  gtk_button_set_label(GTK_BUTTON(nextBtn), _("Next  >"));
  gtk_widget_set_size_request(nextBtn, widest, -1);
  gtk_widget_show_all(mainWind);
}

int main(int argc, char **argv)
{
  setProgDir(argv[0]);
  bind_textdomain_codeset("MireloL", "UTF-8");
  gdk_threads_init();
  gtk_init(&argc, &argv);
  // gtk_init took the user's locale; the engine's numbers ("20.0") are read
  // and the sizes shown with a point in every language.
  setlocale(LC_NUMERIC, "C");
  if (getuid() != 0) {
    gdk_threads_enter();
    GtkWidget *d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                          "%s", _("You must be a superuser!"));
    gtk_window_set_title(GTK_WINDOW(d), _("Qenvox Image Utility"));
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    gdk_threads_leave();
    return 0;
  }
  createMainWindow();
  listingIdle = pumpDuringListing;
  createPage1();
  gdk_threads_enter();
  gtk_main();
  gdk_threads_leave();
  // A run still going (Exit or close during a grab) is cancelled by now;
  // its partial image is removed before the program ends.
  runShutdown();
  return 0;
}
