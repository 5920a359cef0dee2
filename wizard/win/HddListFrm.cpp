// The disk page: one row per disk of the listing.
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"

THddList::THddList(TMainForm *m) : TBasePage(m)
{
  ListView = new Control(GK_LISTVIEW, frame, ID_HDDLIST, {4, 4, frame->r.w - 8, frame->r.h - 8});
  ListView->columns = {{"", 30, GA_LEFT},
                       {LangText("HDDLISTPAGE_DISKNUMBER"), 0, GA_CENTRE},
                       {LangText("HDDLISTPAGE_SIZE"), 100, GA_RIGHT}};
  std::vector<GuiRow> rows;
  for (int i = 0; ww.disks != nullptr && i < ww.disks->size(); i++) {
    PhDiskInfo *d = ww.disks->get(i);
    if (d->pd == 0) continue;              // a number the listing skipped
    rows.push_back({{"", std::to_string(d->pd), d->size}, 0, false, true, d});
  }
  ListView->rows = rows;
  // The only disk is the one to grab from: it is chosen at once.
  if (rows.size() == 1) ww.disk = (int)static_cast<PhDiskInfo *>(rows[0].tag)->pd;
  ListView->onChange = [this] {
    main->nextBtn->setEnabled(ListView->selectedCount() > 0);
    for (const GuiRow &row : ListView->rows) {
      if (row.selected) ww.disk = (int)static_cast<PhDiskInfo *>(row.tag)->pd;
    }
  };
  guiShowTree(frame);
}

void THddList::ShowPage()
{
  header(1, "HDDLISTPAGE_TITLE", "HDDLISTPAGE_DESCR", true, "BTN_NEXT", false);
  for (size_t i = 0; i < ListView->rows.size(); i++) {
    if ((int)static_cast<PhDiskInfo *>(ListView->rows[i].tag)->pd == ww.disk) ListView->selectRow((int)i, true);
  }
}

void THddList::NextPage()
{
  changeTo<TPartList>();
}

void THddList::PrevPage()
{
  changeTo<TPage1>();
}
