// The disk page: one row per disk of the listing.
#include "wizard/src/wizard.h"

static GtkWidget *pbox;
static PageSignals sig;

enum { COL_ICON, COL_DISK, COL_SIZE, COL_END, COL_PD, NCOLS };

static void sel_handler(GtkTreeSelection *selection, gpointer)
{
  GtkTreeModel *model;
  GtkTreeIter it;
  if (gtk_tree_selection_get_selected(selection, &model, &it)) {
    gint pd = 0;
    gtk_tree_model_get(model, &it, COL_PD, &pd, -1);
    wd.disk = pd;
    gtk_widget_set_sensitive(nextBtn, TRUE);
  } else {
    gtk_widget_set_sensitive(nextBtn, FALSE);
  }
}

static void go_prev(GtkWidget *, gpointer)
{
  leavePage(sig, pbox);
  createPage1();
}

static void go_next(GtkWidget *, gpointer)
{
  leavePage(sig, pbox);
  createPartListPage();
}

GtkWidget *createHddListPage(void)
{
  setPageButtons(true, true, false, nullptr);
  setPageHeader(1, _("Select physical drive"),
                _("Please select physical disk from which partitions will be grabbed."));
  pbox = newPageBox();
  GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(pbox), scroll);

  GtkListStore *store = gtk_list_store_new(NCOLS, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_INT);
  GtkWidget *list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  GtkTreeView *view = GTK_TREE_VIEW(list);
  gtk_tree_view_set_headers_clickable(view, FALSE);
  GtkTreeViewColumn *icon =
      gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_pixbuf_new(), "pixbuf", COL_ICON, nullptr);
  gtk_tree_view_append_column(view, icon);
  addTextColumn(view, _("Disk number"), COL_DISK, 0.5, true);
  addTextColumn(view, _("Size, MB"), COL_SIZE, 1.0, true);
  addTextColumn(view, "", COL_END, 0.0, false);
  gtk_container_add(GTK_CONTAINER(scroll), list);

  GtkTreeSelection *selection = gtk_tree_view_get_selection(view);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
  GtkTreeIter chosen;
  bool found = false;
  // The only disk is the one to grab from: it is chosen at once.
  int disks = 0, only = 0;
  for (int i = 0; wd.disks != nullptr && i < wd.disks->size(); i++) {
    if (wd.disks->get(i)->pd != 0) {
      disks++;
      only = (int)wd.disks->get(i)->pd;
    }
  }
  if (disks == 1) wd.disk = only;
  for (int i = 0; wd.disks != nullptr && i < wd.disks->size(); i++) {
    PhDiskInfo *d = wd.disks->get(i);
    // A disk number without rows in the listing (numbers that skip) is no
    // disk to grab from.
    if (d->pd == 0) continue;
    char number[16];
    snprintf(number, sizeof number, "%d", (int)d->pd);
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    gtk_list_store_set(store, &it, COL_ICON, diskIcon(), COL_DISK, number, COL_SIZE, d->size, COL_END, "",
                       COL_PD, (int)d->pd, -1);
    if ((int)d->pd == wd.disk && !found) {
      chosen = it;
      found = true;
    }
  }
  if (found) {
    // The cursor stands on the chosen row, so the arrow keys go on from it.
    GtkTreePath *path = gtk_tree_model_get_path(GTK_TREE_MODEL(store), &chosen);
    gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
    gtk_tree_path_free(path);
  }
  g_signal_connect(selection, "changed", G_CALLBACK(sel_handler), nullptr);
  gtk_widget_set_sensitive(nextBtn, found);

  connectPage(sig, G_CALLBACK(go_exit_wizard), G_CALLBACK(go_prev), G_CALLBACK(go_next));
  int before = wd.disk;
  showPage(pbox);
  // The keyboard's focus puts the cursor on the first row; with no disk
  // chosen yet that row is not chosen by it either.
  if (!found) {
    gtk_tree_selection_unselect_all(selection);
    wd.disk = before;
  }
  return pbox;
}
