// The expand progress page.
#include "wizard/win/pages.h"

static const RunKeys expandKeys = {"EXPPROGRESSPAGE", false, 100};

TExpProgressPage::TExpProgressPage(TMainForm *m) : TRunPage(m, expandKeys) {}

void TExpProgressPage::NextPage()
{
  // The form is kept in a local because main is gone after delete this. Clearing currentPage first
  // keeps close() and the form's destructor off the deleted page.
  TMainForm *m = main;
  m->currentPage = nullptr;
  delete this;
  m->close();
}

void TExpProgressPage::PrevPage()
{
  changeTo<TExpandOptionsPage>();
}
