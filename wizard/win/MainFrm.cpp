// The main form: the header, the panel that hosts one page, the buttons.
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"

TMainForm *MainForm = nullptr;
WinWizardData ww;

TMainForm::TMainForm()
{
  form = new Control(GK_FORM, nullptr, 0, {0, 0, 512, 337}, "Qenvox Image Utility");
  Shape1 = new Control(GK_SHAPE, form, ID_SHAPE1, {3, 3, 505, 97});
  pageTitle = new Control(GK_LABEL, form, ID_PAGETITLE, {140, 12, 337, 18}, "_page title");
  pageTitle->bold = true;
  pageDesc = new Control(GK_LABEL, form, ID_PAGEDESC, {140, 36, 337, 53}, "_page description");
  pageDesc->wordWrap = true;
  PaintBox = new Control(GK_PAINTBOX, form, ID_PAINTBOX, {8, 7, 118, 89});
  Panel = new Control(GK_PANEL, form, ID_PANEL, {3, 106, 505, 181});
  exitBtn = new Control(GK_BUTTON, form, ID_EXITBTN, {8, 302, 75, 25}, "Exit");
  prevBtn = new Control(GK_BUTTON, form, ID_PREVBTN, {346, 302, 75, 25}, "<  Back");
  nextBtn = new Control(GK_BUTTON, form, ID_NEXTBTN, {430, 302, 75, 25}, "Next  >");
  nextBtn->isDefault = true;
  exitBtn->onClick = [this] { exitBtnClick(); };
  prevBtn->onClick = [this] { prevBtnClick(); };
  nextBtn->onClick = [this] { nextBtnClick(); };
  PaintBox->onPaint = [] {};
  form->onClick = [this] { close(); };     // the close box, Alt+F4
  guiShowTree(form);
  // The first page comes last: its constructor measures Panel, and ShowPage writes to the header
  // labels and buttons, so all of them must exist by now.
  currentPage = new TPage1(this);
  currentPage->ShowPage();
  focusPage();
}

TMainForm::~TMainForm()
{
  // The page goes before the form, because its destructor deletes a frame that sits in the form's
  // panel.
  delete currentPage;
  currentPage = nullptr;
  delete form;
}

void TMainForm::setLogo(int index)
{
  logoIndex = index;
  PaintBox->position = index;      // the picture of the logo list it paints
  PaintBox->repaint();
}

void TMainForm::prevBtnClick()
{
  if (currentPage == nullptr) return;
  TBasePage *was = currentPage;
  currentPage->PrevPage();
  if (currentPage != nullptr) currentPage->ShowPage();
  if (currentPage != nullptr && currentPage != was) focusPage();
}

void TMainForm::nextBtnClick()
{
  // The page may replace or delete itself in NextPage, so was is only compared, never followed. A
  // page that refuses to move on is shown again, but the focus stays where it was. After the last
  // page currentPage is null and nothing more is shown.
  if (currentPage == nullptr) return;
  TBasePage *was = currentPage;
  currentPage->NextPage();
  if (currentPage != nullptr) currentPage->ShowPage();
  if (currentPage != nullptr && currentPage != was) focusPage();
}

// The left edge stays put: with dx 40 the form goes from 512 to 552 wide and Next from x 430 to
// 470, while Exit does not move.
void TMainForm::widen(int dx, Control *pageFrame)
{
  auto grow = [dx](Control *c) { c->setBounds({c->r.x, c->r.y, c->r.w + dx, c->r.h}); };
  auto move = [dx](Control *c) { c->setBounds({c->r.x + dx, c->r.y, c->r.w, c->r.h}); };
  for (Control *c : {form, Shape1, pageTitle, pageDesc, Panel, pageFrame}) grow(c);
  move(prevBtn);
  move(nextBtn);
}

void TMainForm::focusPage()
{
  // Callers make sure that there is a page. first stays null when the page has no tab stop and
  // Next is disabled.
  Control *first = firstTabStop(currentPage->frame);
  if (first == nullptr && nextBtn->enabled) first = nextBtn;
  guiFocus(first);
}

void TMainForm::exitBtnClick()
{
  if (currentPage != nullptr) currentPage->ExitPage();
  else close();
}

void TMainForm::close()
{
  // A page that can be busy needs its own ExitPage: the one in TBasePage calls close(), and the
  // two would call each other without end.
  if (currentPage != nullptr && currentPage->busy()) {
    // The progress page ends the program once the run has ended.
    currentPage->ExitPage();
    return;
  }
  // Further requests to close do nothing, so guiQuit is called once.
  if (closed) return;
  closed = true;
  guiQuit(0);
}

int wizardMain()
{
  InitLanguage();
  // MainForm is still null while the constructor builds and shows the first page; pages reach the
  // form through the pointer passed to them.
  MainForm = new TMainForm();
  int code = guiRun(MainForm->form);
  delete MainForm;
  MainForm = nullptr;
  return code;
}
