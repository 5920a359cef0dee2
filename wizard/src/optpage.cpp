// The options page: image file name and compatibility partitions.
#include "wizard/src/wizard.h"

// The page's widgets live from createOptPage until leavePage destroys them and clears pbox.
// fnentry and compatBtn point into that tree, so they must be read before leavePage.
static GtkWidget *pbox;
static PageSignals sig;
static GtkWidget *fnentry, *compatBtn;
// It outlives the page, so coming back with the same name does not ask again; any other text in
// the entry does.
static std::string agreed;   // a name whose file the user agreed to replace

static void fnchange(GtkEditable *, gpointer)
{
  gtk_widget_set_sensitive(nextBtn, gtk_entry_get_text(GTK_ENTRY(fnentry))[0] != 0);
}

// Takes ownership of name, which is null when the dialog was cancelled; the entry then keeps its
// text and g_free ignores the null.
static void store_filename(char *name)
{
  if (name != nullptr) {
    // The dialog has asked before an existing file was chosen (the grab
    // writes to that very name when it has an extension).
    if (grabImageName(name) == name && grabImageExists(name)) agreed = name;
    // A changed text emits "changed", so fnchange brings Next up to date as if the name had been
    // typed.
    gtk_entry_set_text(GTK_ENTRY(fnentry), name);
  }
  g_free(name);
}

// Whether an existing image under that name may be replaced: the user is
// asked, and No is the answer that Enter gives.
static bool mayReplace(const char *name)
{
  // Both tests use the name as typed, while the question below shows the name grabImageName makes
  // of it, which is the file at stake.
  if (!grabImageExists(name) || agreed == name) return true;
  GtkWidget *d = gtk_message_dialog_new(GTK_WINDOW(mainWind),
                                        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                        _("The file \"%s\" already exists.\nDo you want to replace it?"),
                                        grabImageName(name).c_str());
  gtk_window_set_title(GTK_WINDOW(d), _("Qenvox Image Utility"));
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_NO);
  // Closing the dialog without an answer gives another response code and so counts as No.
  bool yes = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(d);
  if (yes) agreed = name;
  return yes;
}

// The user picks a folder and types a new name there.
static void do_file_selection(GtkWidget *, gpointer)
{
  store_filename(chooseFileName(_("Specify image filename"), GTK_FILE_CHOOSER_ACTION_SAVE));
}

// Copies the entry and the check box into wd, from which createOptPage fills them again when the
// page is reopened.
static void storeValues(void)
{
  snprintf(wd.filename, sizeof wd.filename, "%s", gtk_entry_get_text(GTK_ENTRY(fnentry)));
  wd.compat = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(compatBtn));
}

// Going back stores the values unchecked, so even an empty name is kept; the checks belong to
// go_next.
static void go_prev(GtkWidget *, gpointer)
{
  storeValues();
  leavePage(sig, pbox);
  createPartListPage();
}

static void go_next(GtkWidget *, gpointer)
{
  // A name the engine's command line cannot carry is refused here, before
  // anything runs.
  bool noDummy = !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(compatBtn));
  // The flag is the reverse of the check box: box ticked means noDummy is false. A null result
  // means the name can be used; otherwise the text is translated and shown, and the page stays
  // with nothing stored.
  const char *problem = grabProblem(chosenIds().c_str(), gtk_entry_get_text(GTK_ENTRY(fnentry)), noDummy);
  if (problem != nullptr) {
    errorDialog(_(problem));
    return;
  }
  if (!mayReplace(gtk_entry_get_text(GTK_ENTRY(fnentry)))) return;
  storeValues();
  leavePage(sig, pbox);
  createConfirmPage();
}

GtkWidget *createOptPage(void)
{
  setPageButtons(true, true, false, _("Next  >"));
  setPageHeader(2, _("Select image filename and options"),
                _("Please specify filename for image and compatibility options."));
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
  gtk_entry_set_activates_default(GTK_ENTRY(fnentry), TRUE);
  gtk_box_pack_start(GTK_BOX(row), fnentry, TRUE, TRUE, 0);
  GtkWidget *folder = folderButton();
  gtk_box_pack_start(GTK_BOX(row), folder, FALSE, FALSE, 0);
  compatBtn = gtk_check_button_new_with_label(_("Force partition compatibility with older operating systems"));
  gtk_box_pack_start(GTK_BOX(box), compatBtn, FALSE, FALSE, 0);
  GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
  // With the vertical bar always present, the width left for the help text does not depend on its
  // height, so wrapping cannot make the bar come and go.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  GtkWidget *help = gtk_label_new(
      _("During grabbing, skipped partitions will not be copied to the image, but a small dummy partition will be "
        "created by default in that location to preserve correct drive-letter assignments. You can overrule this "
        "behaviour, avoiding dummy-partitions, by unselecting the checkbox above. More advanced operating systems "
        "like OS/2 (or Arc) with LVM, Linux and the Windows versions starting with Windows NT 4 do not require "
        "dummy partition to be present, since driveletters are either not used or can be changed at will. Only "
        "DOS, older Windows versions and OS/2 upto Warp 4 calculate driveletters based on partition count and "
        "order."));
  gtk_misc_set_alignment(GTK_MISC(help), 0, 0);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroll), help);
  // This must follow the add above: wrapFullWidth connects to the label's parent, the viewport
  // that call creates.
  wrapFullWidth(help);

  g_signal_connect(fnentry, "changed", G_CALLBACK(fnchange), nullptr);
  g_signal_connect(folder, "clicked", G_CALLBACK(do_file_selection), nullptr);
  gtk_entry_set_text(GTK_ENTRY(fnentry), wd.filename);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(compatBtn), wd.compat);
  // Set by hand because an empty stored name does not change the new entry's text, so no "changed"
  // signal would run fnchange.
  gtk_widget_set_sensitive(nextBtn, wd.filename[0] != 0);

  connectPage(sig, G_CALLBACK(go_exit_wizard), G_CALLBACK(go_prev), G_CALLBACK(go_next));
  showPage(pbox);
  return pbox;
}
