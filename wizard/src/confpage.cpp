// The confirmation page: what the grab will do.
#include "wizard/src/wizard.h"
#include <string>

// Builds a page that sums up the choices held in the shared wd state before the grab starts.
// createConfirmPage stores the page box in pbox and passes sig to connectPage; go_prev and go_next
// hand both to leavePage before they create the neighbouring page. chosenIds and setConfirmText
// pick partitions by the same test, so the id list and the text shown must change together.
static GtkWidget *pbox;
static PageSignals sig;

// Puts a space after each id, the last included: ids A and B give "A B ". With no match or a null
// partition list the result is empty.
std::string chosenIds(void)
{
  std::string ids;
  for (int i = 0; wd.partitions != nullptr && i < wd.partitions->size(); i++) {
    PartitionInfo *p = wd.partitions->get(i);
    if ((int)p->pd == wd.disk && p->selected) ids += std::string(p->id) + " ";
  }
  return ids;
}

void setConfirmText(GtkWidget *label)
{
  // Stays empty when no disk matches wd.disk, so the text then shows no number before "MB".
  const char *diskSize = "";
  for (int i = 0; wd.disks != nullptr && i < wd.disks->size(); i++) {
    if ((int)wd.disks->get(i)->pd == wd.disk) {
      diskSize = wd.disks->get(i)->size;
      break;
    }
  }
  std::string list;
  for (int i = 0; wd.partitions != nullptr && i < wd.partitions->size(); i++) {
    PartitionInfo *p = wd.partitions->get(i);
    if ((int)p->pd == wd.disk && p->selected) list += std::string(p->id) + ", " + p->size + " MB\r\n";
  }
  gchar *text = g_strdup_printf(
      _("Selected HDD: %d, %s MB\n\nSelected partitions: \n%s\nImage filename: %s\nCreate compatibility "
        "partitions: %s"),
      wd.disk, diskSize, list.c_str(), wd.filename, wd.compat ? _("Yes") : _("No"));
  gtk_label_set_text(GTK_LABEL(label), text);
  // The label keeps its own copy of the text, so the formatted string is freed here.
  g_free(text);
}

static void go_prev(GtkWidget *, gpointer)
{
  leavePage(sig, pbox);
  createOptPage();
}

static void go_next(GtkWidget *, gpointer)
{
  leavePage(sig, pbox);
  createProgressPage();
}

GtkWidget *createConfirmPage(void)
{
  setPageButtons(true, true, true, _("Go!"));
  setPageHeader(3, _("Check selected options"),
                _("Check selected options for image creation.\nPress \"Go!\" to start grabbing."));
  pbox = newPageBox();
  GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(pbox), scroll);
  GtkWidget *label = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(label), 0, 0);
  setConfirmText(label);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroll), label);
  wrapFullWidth(label);
  connectPage(sig, G_CALLBACK(go_exit_wizard), G_CALLBACK(go_prev), G_CALLBACK(go_next));
  showPage(pbox);
  gtk_widget_grab_focus(nextBtn);   // the text only scrolls: the keyboard starts on Go!
  return pbox;
}
