// The partition page: the rows of the chosen disk, partitions and free
// areas; only partitions can be chosen.
#include "wizard/src/wizard.h"

static GtkWidget *pbox;
static PageSignals sig;

// The order must match the column types given to gtk_list_store_new: one pixbuf, ten strings and
// the integer record index, twelve in all.
enum { COL_ICON, COL_ID, COL_DRIVE, COL_TYPE, COL_HEXID, COL_DESCR, COL_FORMAT, COL_RELATED, COL_LABEL,
       COL_SIZE, COL_END, COL_RECORD, NCOLS };

static bool isFree(const PartitionInfo *p)
{
  return strcmp(p->type, "Free") == 0;
}

// Free areas are shown but cannot be chosen for a grab.
static gboolean selectable(GtkTreeSelection *, GtkTreeModel *model, GtkTreePath *path, gboolean, gpointer)
{
  GtkTreeIter it;
  if (!gtk_tree_model_get_iter(model, &it, path)) return FALSE;
  // Stays -1 if the row holds no index, and the range test below then refuses the row.
  gint record = -1;
  gtk_tree_model_get(model, &it, COL_RECORD, &record, -1);
  return record >= 0 && record < wd.partitions->size() && !isFree(wd.partitions->get(record));
}

// The columns are shown whole: once the list has measured its rows (in an
// idle step of its own, after the page's first layout), a window too narrow
// for them grows by what they lack; later the operator's size holds.
static gboolean growToColumns(gpointer data)
{
  GtkWidget *list = GTK_WIDGET(data);
  // The page may have been left before this idle step runs; the list then has no parent and the
  // window is not touched. A list that needs 620 pixels but has 530 lacks 90, so a window 540 wide
  // grows to 630.
  if (gtk_widget_get_parent(list) != nullptr && list->allocation.width > 1) {
    GtkRequisition need;
    gtk_widget_size_request(list, &need);
    gint lack = need.width - list->allocation.width;
    if (lack > 0) {
      gtk_window_resize(GTK_WINDOW(mainWind), mainWind->allocation.width + lack, mainWind->allocation.height);
    }
  }
  // Gives back the reference taken in fitColumns, which kept the list's memory valid until now;
  // returning FALSE makes the step run once.
  g_object_unref(list);
  return FALSE;
}

static void fitColumns(GtkWidget *scroll, GtkAllocation *, gpointer data)
{
  // A width of 1 or less means the list has not been laid out yet, so the handler stays connected
  // and waits for a later allocation.
  if (GTK_WIDGET(data)->allocation.width <= 1) return;
  // Disconnecting here makes the fit happen once per page; otherwise each resize by the user would
  // queue another one.
  g_signal_handlers_disconnect_by_func(scroll, (gpointer)fitColumns, data);
  g_idle_add(growToColumns, g_object_ref(data));
}

// Counts the chosen disk alone, so a selection left on another disk does not enable Next.
// wd.partitions must not be null.
static bool anySelected(void)
{
  for (int i = 0; i < wd.partitions->size(); i++) {
    PartitionInfo *p = wd.partitions->get(i);
    if ((int)p->pd == wd.disk && p->selected) return true;
  }
  return false;
}

// Each row carries the index of its record, so rows that share an id (a
// free area and the partition after it) stay apart.
static void checkSelected(GtkTreeModel *model, GtkTreeIter *row, int flag)
{
  // The row number would not do: if the chosen disk's records start at index 3, the first row must
  // write to record 3, not 0.
  gint record = -1;
  gtk_tree_model_get(model, row, COL_RECORD, &record, -1);
  if (record >= 0 && record < wd.partitions->size()) wd.partitions->get(record)->selected = flag != 0;
  gtk_widget_set_sensitive(nextBtn, anySelected());
}

// The "changed" signal does not say which rows changed, so every row's state is copied to its
// record. The model holds the chosen disk's rows alone, so the flags of other disks stay as they
// are.
static void sel_handler(GtkTreeSelection *selection, gpointer)
{
  GtkTreeModel *model = gtk_tree_view_get_model(gtk_tree_selection_get_tree_view(selection));
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    checkSelected(model, &it, gtk_tree_selection_iter_is_selected(selection, &it) ? 1 : 0);
  }
}

static void go_prev(GtkWidget *, gpointer)
{
  leavePage(sig, pbox);
  createHddListPage();
}

// Nothing needs storing before the page goes: sel_handler has kept the selected flags in
// wd.partitions current.
static void go_next(GtkWidget *, gpointer)
{
  leavePage(sig, pbox);
  createOptPage();
}

GtkWidget *createPartListPage(void)
{
  // Next starts disabled until the restored selection is known; the null label keeps the button's
  // present caption.
  setPageButtons(true, true, false, nullptr);
  setPageHeader(1, _("Select partitions"),
                _("Please select partitions for grabbing. Use Ctrl-Click to select partitions in arbitrary order."));
  pbox = newPageBox();
  GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(pbox), scroll);

  GtkListStore *store = gtk_list_store_new(NCOLS, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  GtkWidget *list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference, so the store is freed along with the view.
  g_object_unref(store);
  GtkTreeView *view = GTK_TREE_VIEW(list);
  gtk_tree_view_set_headers_clickable(view, FALSE);
  gtk_tree_view_append_column(
      view, gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_pixbuf_new(), "pixbuf", COL_ICON, nullptr));
  addTextColumn(view, _("Id"), COL_ID, 0.5, true);
  addTextColumn(view, _("Drive"), COL_DRIVE, 0.5, true);
  addTextColumn(view, _("Type"), COL_TYPE, 0.0, true);
  addTextColumn(view, _("PartId"), COL_HEXID, 0.5, true);
  addTextColumn(view, _("Description"), COL_DESCR, 0.0, true);
  addTextColumn(view, _("Format"), COL_FORMAT, 0.0, true);
  addTextColumn(view, _("Related"), COL_RELATED, 0.0, true);
  addTextColumn(view, _("Label"), COL_LABEL, 0.0, true);
  addTextColumn(view, _("Size, MB"), COL_SIZE, 1.0, true);
  // The empty last column takes up the spare width, which would otherwise widen the size column
  // and push its right-aligned numbers away.
  addTextColumn(view, "", COL_END, 0.0, false);
  gtk_container_add(GTK_CONTAINER(scroll), list);

  GtkTreeSelection *selection = gtk_tree_view_get_selection(view);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  // Set before the rows are filled, so that selections restored from the records pass the same
  // test as clicks.
  gtk_tree_selection_set_select_function(selection, selectable, nullptr, nullptr);
  for (int i = 0; wd.partitions != nullptr && i < wd.partitions->size(); i++) {
    PartitionInfo *p = wd.partitions->get(i);
    if ((int)p->pd != wd.disk) continue;
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    gtk_list_store_set(store, &it, COL_ICON, partitionIcon(), COL_ID, p->id, COL_DRIVE, p->drive, COL_TYPE,
                       p->type, COL_HEXID, p->hexid, COL_DESCR, p->descr, COL_FORMAT, p->format, COL_RELATED,
                       p->related, COL_LABEL, p->label, COL_SIZE, p->size, COL_END, "", COL_RECORD, i, -1);
    // The row must have its COL_RECORD value by now, because selecting it calls selectable, which
    // reads that index.
    if (p->selected) gtk_tree_selection_select_iter(selection, &it);
  }
  // Connected after the fill, so restoring old selections does not run sel_handler for each row;
  // Next is therefore set directly below.
  g_signal_connect(selection, "changed", G_CALLBACK(sel_handler), nullptr);
  gtk_widget_set_sensitive(nextBtn, wd.partitions != nullptr && anySelected());

  g_signal_connect(scroll, "size-allocate", G_CALLBACK(fitColumns), list);

  connectPage(sig, G_CALLBACK(go_exit_wizard), G_CALLBACK(go_prev), G_CALLBACK(go_next));
  showPage(pbox);
  return pbox;
}
