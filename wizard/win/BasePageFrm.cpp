/*
 * Gives the wizard's pages their common base: a frame, inset by two units in the main form's
 * panel, that lives exactly as long as the page, and one call that sets logo, texts and buttons.
 */
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"

TBasePage::TBasePage(TMainForm *m) : main(m)
{
  Control *panel = m->Panel;
  frame = new Control(GK_FRAME, panel, ID_PAGE, {2, 2, panel->r.w - 4, panel->r.h - 4});
}

TBasePage::~TBasePage()
{
  delete frame;
}

void TBasePage::ExitPage()
{
  main->close();
}

// Exit is enabled on each call; only Back and Next follow the arguments.
void TBasePage::header(int logo, const char *title, const char *descr, bool back, const char *nextKey, bool next)
{
  main->setLogo(logo);
  main->pageTitle->setText(LangText(title));
  main->pageDesc->setText(LangText(descr));
  main->exitBtn->setText(LangText("BTN_EXIT"));
  main->prevBtn->setText(LangText("BTN_PREV"));
  main->nextBtn->setText(LangText(nextKey));
  main->exitBtn->setEnabled(true);
  main->prevBtn->setEnabled(back);
  main->nextBtn->setEnabled(next);
}
