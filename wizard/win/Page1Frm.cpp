// The task page: create or expand an image.
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"

TPage1::TPage1(TMainForm *m) : TBasePage(m)
{
  rbCreateImage = new Control(GK_RADIO, frame, ID_RBCREATE, {24, 20, 400, 20}, "PAGE1_CREATE_IMAGE");
  rbExpandImage = new Control(GK_RADIO, frame, ID_RBEXPAND, {24, 52, 400, 20}, "PAGE1_EXPAND_IMAGE");
  rbCompressImage = new Control(GK_RADIO, frame, ID_RBCOMPRESS, {24, 84, 400, 20}, "PAGE1_COMPRESS_IMAGE");
  rbUnpackImage = new Control(GK_RADIO, frame, ID_RBUNPACK, {24, 116, 400, 20}, "PAGE1_UNPACK_IMAGE");
  rbCreateImage->checked = true;
  // With these two disabled, NextPage needs to test only for expand and treats the rest as create.
  rbCompressImage->enabled = false;
  rbUnpackImage->enabled = false;
  TranslateChildren(frame);
  guiShowTree(frame);
}

void TPage1::ShowPage()
{
  header(0, "PAGE1_TITLE", "PAGE1_DESCR", false, "BTN_NEXT", true);
  (ww.task == TASK_EXPAND ? rbExpandImage : rbCreateImage)->setChecked(true);
}

void TPage1::NextPage()
{
  if (rbExpandImage->checked) {
    ww.task = TASK_EXPAND;
    changeTo<TExpandOptionsPage>();
    return;
  }
  ww.task = TASK_CREATE;
  // Each pass through here lists afresh, so earlier partition choices are dropped with the old
  // arrays. ww owns the new ones, also after a failed listing, and the next pass deletes them.
  delete ww.partitions;
  delete ww.disks;
  ww.partitions = new PartitionInfoArray();
  ww.disks = new PhDiskInfoArray();
  // 0 means that no disk is chosen; the disk page leaves out records with that number.
  ww.disk = 0;
  ZarvoEngine driver;
  // Only -1 stops here; any other result leads on to the disk page, even with an empty list.
  if (driver.listPartitions(*ww.partitions, *ww.disks) == -1) {
    char *text = LangDup("MSG_ERROR_EXEC_ENGINE");
    guiMessageBox(main->form, text, main->form->caption.c_str(), GUI_ICON_ERROR);
    free(text);
    return;                           // the task page stays; Next lists again
  }
  changeTo<THddList>();
}
