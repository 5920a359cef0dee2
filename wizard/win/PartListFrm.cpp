// The partition page: the rows of the chosen disk; free areas are shown
// but cannot be chosen.
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"
#include <cstring>

TPartList::TPartList(TMainForm *m) : TBasePage(m)
{
  ListView = new Control(GK_LISTVIEW, frame, ID_PARTLIST, {4, 4, frame->r.w - 8, frame->r.h - 8});
  ListView->multiSelect = true;
  ListView->columns = {{"", 30, GA_LEFT},
                       {LangText("PARTLISTPAGE_ID"), 0, GA_CENTRE},
                       {LangText("PARTLISTPAGE_DRIVE"), 0, GA_CENTRE},
                       {LangText("PARTLISTPAGE_TYPE"), 0, GA_LEFT},
                       {LangText("PARTLISTPAGE_PARTID"), 0, GA_CENTRE},
                       {LangText("PARTLISTPAGE_DESCRIP"), 0, GA_LEFT},
                       {LangText("PARTLISTPAGE_FORMAT"), 0, GA_LEFT},
                       {LangText("PARTLISTPAGE_RELATED"), 0, GA_LEFT},
                       {LangText("PARTLISTPAGE_LABEL"), 0, GA_LEFT},
                       {LangText("PARTLISTPAGE_SIZE"), 65, GA_RIGHT}};
  std::vector<GuiRow> rows;
  for (int i = 0; ww.partitions != nullptr && i < ww.partitions->size(); i++) {
    PartitionInfo *p = ww.partitions->get(i);
    if ((int)p->pd != ww.disk) continue;
    bool free = strcmp(p->type, "Free") == 0;
    rows.push_back({{"", p->id, p->drive, p->type, p->hexid, p->descr, p->format, p->related, p->label, p->size},
                    free ? 1 : 0, false, !free, p});
  }
  ListView->rows = rows;
  ListView->onChange = [this] { main->nextBtn->setEnabled(ListView->selectedCount() > 0); };
  guiShowTree(frame);
  // Every column is seen whole: a form too narrow for them grows by what
  // they lack (and stays so).
  int lack = guiColumnsLack(ListView);
  if (lack > 0) {
    main->widen(lack, frame);
    ListView->setBounds({ListView->r.x, ListView->r.y, ListView->r.w + lack, ListView->r.h});
  }
}

void TPartList::ShowPage()
{
  header(1, "PARTLISTPAGE_TITLE", "PARTLISTPAGE_DESCR", true, "BTN_NEXT", false);
  for (size_t i = 0; i < ListView->rows.size(); i++) {
    if (static_cast<PartitionInfo *>(ListView->rows[i].tag)->selected) ListView->selectRow((int)i, true);
  }
}

void TPartList::NextPage()
{
  // Each row knows its record: the choice lands on exactly those records.
  for (const GuiRow &row : ListView->rows) {
    static_cast<PartitionInfo *>(row.tag)->selected = row.selected;
  }
  changeTo<TOptionsPage>();
}

void TPartList::PrevPage()
{
  changeTo<THddList>();
}
