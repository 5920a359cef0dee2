// The task page: create or expand an image.
#include "wizard/src/wizard.h"

static GtkWidget *pbox;
static PageSignals sig;
// Indexed by the TASK_ constants, so the labels in createPage1 must stay in the order of those
// constants.
static GtkWidget *radio[4];

// Replaces both lists, so pointers to old records and the selections kept in them are gone
// afterwards. False is returned for a result of -1 alone.
bool readPartInfo(void)
{
  delete wd.partitions;
  delete wd.disks;
  wd.partitions = new PartitionInfoArray();
  wd.disks = new PhDiskInfoArray();
  int rc;
  listingBusy(true);
  {
    // The inner scope destroys the engine before the page is made usable again.
    ZarvoEngine engine;
    rc = engine.listPartitions(*wd.partitions, *wd.disks);
  }
  listingBusy(false);
  if (rc == -1) {
    // When the user left during the listing, the failure is expected and no dialog holds up the
    // exit.
    if (!wizardLeaving) errorDialog(_("Error executing Zarvo engine!"));
    return false;
  }
  return true;
}

static void go_next(GtkWidget *, gpointer)
{
  if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radio[TASK_CREATE]))) {
    wd.task = TASK_CREATE;
    if (!readPartInfo()) {
      // listingBusy(false) has just enabled Next, so it is turned off after that call.
      gtk_widget_set_sensitive(nextBtn, FALSE);
      return;
    }
    leavePage(sig, pbox);
    createHddListPage();
  } else if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radio[TASK_EXPAND]))) {
    wd.task = TASK_EXPAND;
    leavePage(sig, pbox);
    createExpOptPage();
  }
}

GtkWidget *createPage1(void)
{
  setPageButtons(true, false, true, _("Next  >"));
  setPageHeader(0, _("Select action"),
                _("You can create new disk image from your HDD partitions, add additional space to existing "
                  "image (expand), convert image to compresed format or unpack image to phisical disk."));
  pbox = newPageBox();
  GtkWidget *outer = gtk_vbox_new(TRUE, 10);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 20);
  gtk_container_add(GTK_CONTAINER(pbox), outer);
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(outer), box, FALSE, FALSE, 0);
  const char *labels[4] = {_("Create image"), _("Expand image"), _("Compress image"), _("Unpack image")};
  GSList *group = nullptr;
  for (int i = 0; i < 4; i++) {
    radio[i] = gtk_radio_button_new_with_label(group, labels[i]);
    // Each new button changes the head of the group list, so it is fetched again for the next one.
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio[i]));
    gtk_box_pack_start(GTK_BOX(box), radio[i], FALSE, FALSE, 0);
  }
  // go_next has no branch for these two tasks, so they are shown but cannot be picked.
  gtk_widget_set_sensitive(radio[TASK_COMPRESS], FALSE);
  gtk_widget_set_sensitive(radio[TASK_UNPACK], FALSE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio[wd.task]), TRUE);
  connectPage(sig, G_CALLBACK(go_exit_wizard), nullptr, G_CALLBACK(go_next));
  gtk_widget_show_all(pbox);
  gtk_widget_grab_focus(nextBtn);           // Enter goes on, not out
  return pbox;
}
